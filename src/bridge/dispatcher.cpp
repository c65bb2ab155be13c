#include "bridge/dispatcher.hpp"

#include <exception>
#include <memory>

namespace tolvex::bridge {
namespace {

// Reads the arguments and runs the handler; no exception leaves this function.
Reply run_guarded(const Command& command, const Payload& payload) {
    try {
        if (const auto* bytes = std::get_if<BytesPayload>(&payload)) {
            (void)bytes;
            if (!command.keys.empty()) {
                const std::string& key = command.keys.front();
                return fail(fmt::format(
                    "invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC "
                    "call used a bytes payload",
                    key, command.name, command.name, key));
            }
            // A command without arguments ignores the payload.
            static const json::Value empty = json::Value::object();
            return command.run(empty);
        }
        return command.run(std::get<json::Value>(payload));
    } catch (const std::exception& e) {
        return fail(fmt::format("{} failed: {}", command.name, e.what()));
    } catch (...) {
        return fail(fmt::format("{} failed", command.name));
    }
}

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

} // namespace

Reply invoke(const CommandTable& table, std::string_view name, const Payload& payload) {
    const Command* command = table.find(name);
    if (!command) return fail(not_found(name));
    return run_guarded(*command, payload);
}

Reply invoke(const CommandTable& table, std::string_view name, const json::Value& payload) {
    return invoke(table, name, Payload(payload));
}

bool dispatch(const CommandTable& table, Runtime& runtime, std::string_view name, Payload payload,
              ReplyFn on_reply) {
    const Command* command = table.find(name);
    if (!command) {
        on_reply(fail(not_found(name)));
        return false;
    }
    if (command->kind == Kind::Sync) {
        on_reply(run_guarded(*command, payload));
        return true;
    }
    // The table outlives every task (it lives as long as the application), so the task keeps a
    // pointer to the command and owns the payload and the reply channel.
    runtime.spawn([command, payload = std::move(payload), on_reply = std::move(on_reply)]() mutable {
        Reply reply = run_guarded(*command, payload);
        try {
            on_reply(std::move(reply));
        } catch (...) {
            // A failing reply channel must not take a runtime thread down.
        }
    });
    return true;
}

} // namespace tolvex::bridge
