#include "bridge/dispatcher.hpp"

#include <exception>

namespace tolvex::bridge {

Reply invoke(const CommandTable& table, std::string_view name, const json::Value& payload) {
    const Command* command = table.find(name);
    if (!command) return fail(fmt::format("Command {} not found", name));
    try {
        return command->run(payload);
    } catch (const std::exception& e) {
        return fail(fmt::format("{} failed: {}", name, e.what()));
    } catch (...) {
        return fail(fmt::format("{} failed", name));
    }
}

} // namespace tolvex::bridge
