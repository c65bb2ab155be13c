#pragma once
// The bodies of the utility commands: the front end's diagnostic log, whole-text-file reads and
// writes at paths the user picked, and the reset that deletes the data folder.
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tolvex::commands {

// One front-end diagnostic entry; `data` is any JSON value, absent and null alike.
struct DiagnosticLogEntry {
    std::string action;
    std::string at;
    std::optional<json::Value> data;
};

constexpr auto describe(std::type_identity<DiagnosticLogEntry>) {
    return json::record<DiagnosticLogEntry>("DiagnosticLogEntry", json::field("action", &DiagnosticLogEntry::action),
                                            json::field("at", &DiagnosticLogEntry::at),
                                            json::field("data", &DiagnosticLogEntry::data));
}

// Reads the `entry` argument: an object, or an array of two or three elements in field order
// (`data` may be left out at the end). Fails with the JSON reader's text.
[[nodiscard]] Result<DiagnosticLogEntry> read_diagnostic_entry(const json::Value& value);

// The line written for an entry: "{at} {action} {compact data}\n", data "{}" when absent or null.
[[nodiscard]] std::string diagnostic_line(const DiagnosticLogEntry& entry);

// Appends the entry's line to logs/latest.log in the data folder, creating the folders. Any thread;
// fails with the OS error text of the step that failed.
[[nodiscard]] Status append_diagnostic(const DiagnosticLogEntry& entry);

// The whole file as UTF-8 text; "stream did not contain valid UTF-8" for other bytes, else the OS
// error text. Any thread.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces the file's content: the text goes to a temporary file beside it which is renamed into
// place, so a failure leaves the old file whole. A symbolic link is written through (its target is
// replaced, the link stays). Missing parent folders are not created. Any thread.
[[nodiscard]] Status write_text_file(const std::filesystem::path& path, const std::string& content);

// Deletes the data folder with everything below it without ever following a symbolic link: links
// inside are removed as links, and a data folder that is itself a link loses only the link.
// Refuses while `has_running_instances` answers true. Blocking; run it on the blocking pool.
[[nodiscard]] Status reset_launcher(const std::function<bool()>& has_running_instances);

} // namespace tolvex::commands
