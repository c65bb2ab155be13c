#pragma once
// The companion mod: which game versions may get it, and placing the right one of its two embedded
// builds into a mod folder pair. Called by the mod listing and by the pre-launch mod sync.
#include <filesystem>
#include <string_view>

namespace tolvex::library {

inline constexpr std::string_view CompanionFileName = "tolvex-companion-0.1.0.jar";

enum class CompanionBuild { Mc1_20_1, Mc1_21_1 };

// True when the first "-"-separated part of the id with three leading dotted u32 numbers reads
// 1.21.1. Touches no file. Any thread.
[[nodiscard]] bool companion_supported_for_version(std::string_view version_id);

// The build for a version id: the first part with two leading dotted u32 numbers decides, 1.20
// choosing the 1.20.1 build and anything else (or no such part) the 1.21.1 build.
[[nodiscard]] CompanionBuild companion_build_for_version(std::string_view version_id);

// The embedded bytes of a build.
[[nodiscard]] std::string_view companion_jar_bytes(CompanionBuild build);

// Refreshes the companion jar already present (the one in `disabled_dir` first, so a companion the
// user switched off stays off) or writes a new one into `enabled_dir`. Deletes and renames nothing,
// writes no metadata, ignores every file error. Blocks for its file work; any thread.
void install_companion_mod(std::string_view version_id, const std::filesystem::path& enabled_dir,
                           const std::filesystem::path& disabled_dir);

} // namespace tolvex::library
