#pragma once
// Runs commands from a table: the one barrier where an escaping exception becomes a rejection.
#include "bridge/command_table.hpp"
#include "bridge/runtime.hpp"

#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

namespace tolvex::bridge {

// The raw byte payload the web-view framework can carry in place of a JSON object.
struct BytesPayload {
    std::vector<std::uint8_t> bytes;
};

// What a call carries: a JSON object keyed by argument name, or raw bytes.
using Payload = std::variant<json::Value, BytesPayload>;

// Answers one call, exactly once.
using ReplyFn = std::function<void(Reply)>;

// Runs one command to completion on the calling thread and returns its answer; an unknown name
// answers "Command {} not found". Used by tests and by tolvex-invoke. Any thread.
[[nodiscard]] Reply invoke(const CommandTable& table, std::string_view name, const Payload& payload);
[[nodiscard]] Reply invoke(const CommandTable& table, std::string_view name, const json::Value& payload);

// The GUI bridge's entry. A Sync command reads its arguments and runs on the calling thread and
// `on_reply` is called before dispatch returns. An Async command is moved into a task on `runtime`
// before any argument is read; `on_reply` is then called later on a runtime thread (the caller posts
// it back to its own thread when it must). Returns false for a name that is no command, after
// answering "Command {} not found" at once. Call from the GUI thread (or any one thread that
// serialises calls the way the GUI thread does).
bool dispatch(const CommandTable& table, Runtime& runtime, std::string_view name, Payload payload,
              ReplyFn on_reply);

} // namespace tolvex::bridge
