#pragma once
// The command table: every named command of the web front end with its kind, its arguments in
// reading order and its handler. Each area registers its commands from src/commands/<area>.cpp;
// the dispatcher (dispatcher.hpp) reads the arguments with the framework's messages and runs them.
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvex::bridge {

// Sync: run at once on the calling (GUI) thread. Async: spawned as a task on the runtime.
enum class Kind { Sync, Async };

// What a handler answers: a JSON value (null for "nothing") or the message that rejects the call.
using Reply = Result<json::Ordered>;

struct Command {
    std::string name;
    Kind kind;
    // Reads the arguments from the payload (in order, first failure wins, message already in the
    // "invalid args `{}` for command `{}`: {}" form) and runs the handler.
    std::function<Reply(const json::Value& payload)> run;
    // The argument keys in reading order (empty for a command without arguments).
    std::vector<std::string> keys = {};
};

namespace detail {
// Reads one argument with the framework's rules: "command {} missing required key {}" for a missing
// required key, null or absent for an optional one, then the JSON reader's mismatch text.
template <class T>
Result<T> read_arg(const json::Value& payload, std::string_view command, std::string_view key) {
    auto wrap = [&](const std::string& why) {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
    };
    const json::Value* v = nullptr;
    if (payload.is_object()) {
        auto it = payload.find(std::string(key));
        if (it != payload.end()) v = &*it;
    }
    if (!v) {
        if constexpr (json::IsOptional<T>::value) return T{};
        else return fail(wrap(fmt::format("command {} missing required key {}", command, key)));
    }
    // A key given twice within the argument (parse_arguments) is this argument's failure.
    if (auto fault = json::argument_fault_text(*v)) return fail(wrap(*fault));
    auto r = json::from_value<T>(*v);
    if (!r) return fail(wrap(r.error()));
    return r;
}

template <class R>
Reply to_reply(R&& r) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, Reply>) {
        return std::forward<R>(r);
    } else if constexpr (std::is_same_v<T, Status>) {
        if (!r) return fail(r.error());
        return json::Ordered(nullptr);
    } else if constexpr (requires { typename T::value_type; typename T::error_type; }) {
        if (!r) return fail(r.error());
        return json::to_json(*r);
    } else {
        return json::to_json(r);
    }
}
} // namespace detail

class CommandTable {
public:
    // Registers `name` with its argument keys (in reading order) and a handler taking the decoded
    // arguments by value. The handler returns a plain value, Result<T>, Status or Reply.
    //   table.add<std::string, std::optional<std::string>>("cmd_x", Kind::Async, {"versionId", "moduleId"},
    //       [](std::string v, std::optional<std::string> m) -> Result<std::vector<std::string>> {...});
    template <class... Args, class F>
    void add(std::string name, Kind kind, std::array<std::string_view, sizeof...(Args)> keys, F handler) {
        std::string cmd = name;
        auto run = [cmd, keys, handler = std::move(handler)](const json::Value& payload) -> Reply {
            return invoke_with<Args...>(cmd, keys, handler, payload, std::index_sequence_for<Args...>{});
        };
        // The key is copied first: building the Command moves the name out.
        std::string key = cmd;
        m_commands.insert_or_assign(std::move(key), Command{std::move(name), kind, std::move(run),
                                                            std::vector<std::string>(keys.begin(), keys.end())});
    }

    // Registers a command without arguments.
    template <class F>
    void add0(std::string name, Kind kind, F handler) {
        auto run = [handler = std::move(handler)](const json::Value&) -> Reply { return detail::to_reply(handler()); };
        std::string key = name;
        m_commands.insert_or_assign(std::move(key), Command{std::move(name), kind, std::move(run)});
    }

    [[nodiscard]] const Command* find(std::string_view name) const {
        auto it = m_commands.find(std::string(name));
        return it == m_commands.end() ? nullptr : &it->second;
    }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [n, c] : m_commands) out.push_back(n);
        return out;
    }

private:
    template <class... Args, class F, std::size_t... I>
    static Reply invoke_with(const std::string& cmd, const std::array<std::string_view, sizeof...(Args)>& keys,
                             const F& handler, const json::Value& payload, std::index_sequence<I...>) {
        std::tuple<std::optional<Args>...> values;
        std::string error;
        auto read_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
            if (!error.empty()) return;
            using T = std::tuple_element_t<N, std::tuple<Args...>>;
            auto r = detail::read_arg<T>(payload, cmd, keys[N]);
            if (!r) error = std::move(r.error());
            else std::get<N>(values) = std::move(*r);
        };
        (read_one(std::integral_constant<std::size_t, I>{}), ...);
        if (!error.empty()) return fail(std::move(error));
        return detail::to_reply(handler(std::move(*std::get<I>(values))...));
    }

    std::unordered_map<std::string, Command> m_commands;
};

} // namespace tolvex::bridge
