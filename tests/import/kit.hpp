#pragma once
// Helpers of the import tests: pretend launcher folders in the sandbox home, worlds with a real
// level.dat, digests of whole folders from coreutils' sha1sum, and calls through the command table.
#include "bridge/dispatcher.hpp"
#include "support/sandbox.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tolvex::test {

// A world folder `saves/name` with the real server level.dat, a region file and `extra` files
// (relative path → content).
void make_world(const std::filesystem::path& saves, const std::string& name,
                const std::map<std::string, std::string>& extra = {});

// Relative path → SHA-1 of every regular file below `folder`, computed by `find` and `sha1sum`
// (links are not followed). Empty for a missing folder.
[[nodiscard]] std::map<std::string, std::string> tree_sha1(const std::filesystem::path& folder);

// The SHA-1 of one file by sha1sum ("" when it fails).
[[nodiscard]] std::string sha1sum(const std::filesystem::path& file);

// The names of the entries of a folder, sorted; empty when missing (the shared folder_names).
[[nodiscard]] inline std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    return folder_names(folder);
}

// Runs a command through the real command table with a JSON payload text.
[[nodiscard]] bridge::Reply call(const std::string& name, const std::string& payload);
[[nodiscard]] bridge::Reply call_json(const std::string& name, const json::Value& payload);

// The compact JSON of a reply, or "error: {message}".
[[nodiscard]] std::string text(const bridge::Reply& reply);

// Runs the real tolvex-invoke (a fresh process) and captures its exit status and standard output.
struct InvokeRun {
    int status = -1;
    std::string out;
};
[[nodiscard]] InvokeRun run_invoke(const std::string& name, const std::string& payload);

// A JSON string literal of a path.
[[nodiscard]] std::string quoted(const std::filesystem::path& path);

} // namespace tolvex::test
