#pragma once
// Helpers of the mod library tests: real jars (ZIP archives with loader markers), metadata records,
// and the independent writer of the metadata layout (python3's json module).
#include "core/library/metadata.hpp"
#include "support/sandbox.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvex::test {

enum class Marker { Fabric, Forge, Quilt };

// Writes a ZIP archive with the given entries, creating parent folders.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

// A jar of one mod: the loader's marker file (fabric.mod.json, META-INF/mods.toml or
// quilt.mod.json) naming `mod_id`, a manifest, and `padding` extra bytes in a class file so that
// sizes can be chosen.
void write_mod_jar(const std::filesystem::path& path, const std::string& mod_id, Marker marker = Marker::Fabric,
                   std::size_t padding = 0);

// A record with the given file, project and title; loader "fabric".
[[nodiscard]] library::DownloadedMod record(std::string filename, std::string project_id, std::string title,
                                            std::vector<std::string> required_deps = {});

// What python3 writes with json.dumps(obj, indent=2, ensure_ascii=False) for each list of records
// (one python run for all of them).
[[nodiscard]] std::vector<std::string> python_pretty(const std::vector<std::vector<library::DownloadedMod>>& sets);

} // namespace tolvex::test
