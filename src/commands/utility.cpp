#include "bridge/runtime.hpp"
#include "commands/registry.hpp"
#include "commands/utility_files.hpp"
#include "core/launch/instances.hpp"
#include "platform/path_text.hpp"

namespace tolvex::commands {

// The diagnostic log, text files and the reset: commands of no feature area.
void register_utility_commands(bridge::CommandTable& table) {
    using bridge::Kind;
    // The entry is read here rather than by the table so that its array form may leave out `data`.
    table.add<json::Value>("cmd_log_diagnostic", Kind::Sync, {"entry"}, [](json::Value value) -> Status {
        auto entry = read_diagnostic_entry(value);
        if (!entry)
            return fail(fmt::format("invalid args `entry` for command `cmd_log_diagnostic`: {}", entry.error()));
        return append_diagnostic(*entry);
    });
    // Read on the runtime's blocking pool, never on the window's thread: the file is whatever the
    // user picked (a backup on a slow or network disk), and the bounded reader still takes up to
    // its cap.
    table.add<std::string>("cmd_read_text_file", Kind::Async, {"path"}, [](std::string path) -> Result<std::string> {
        auto done = bridge::run_blocking([path = std::move(path)] { return read_text_file(platform::path_from_utf8(path)); });
        if (!done) return fail(done.error());
        return std::move(*done);
    });
    table.add<std::string, std::string>("cmd_write_text_file", Kind::Sync, {"path", "content"},
                                        [](std::string path, std::string content) {
                                            return write_text_file(platform::path_from_utf8(path), content);
                                        });
    table.add0("cmd_reset_launcher", Kind::Async, []() -> Status {
        auto done = bridge::run_blocking([] { return reset_launcher(launch::has_running_instances); });
        if (!done) return fail(done.error());
        return *done;
    });
}

} // namespace tolvex::commands
