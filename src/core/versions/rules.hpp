#pragma once
// Which libraries of a version apply to a system, and which classifier holds its native code.
#include "core/versions/version_json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

// What the operating-system condition of a rule is judged against.
struct RuleSystem {
    std::string name;    // "windows", "linux" or "osx"
    std::string arch;    // "x86_64", "x86", "arm64" or "arm32"
    std::string version; // as Java's "os.version" gives it
};

// This machine's architecture and version under the rule name `os_name` (tests judge other
// systems by their name on this machine). Any thread.
[[nodiscard]] RuleSystem rule_system(std::string_view os_name);

// Whether the pattern `pattern` (the part of the ECMAScript syntax the game's documents use:
// literals, ".", "^", "$", escapes such as "\." and "\d", classes, "*", "+", "?", counted
// repetition, groups and "|") is found somewhere in `version`, in time bounded by the two lengths
// whatever the pattern. Nothing when the pattern cannot be judged: longer than any real one (200
// bytes), malformed, or using syntax outside that part. Pure; any thread.
[[nodiscard]] std::optional<bool> find_version_pattern(std::string_view pattern, std::string_view version);

// True when every condition `os` names holds for `system`: the exact `name`, the exact `arch`, and
// a `version` pattern found in the system's version (find_version_pattern); a pattern that cannot
// be judged holds for no system. Pure; any thread.
[[nodiscard]] bool os_rule_matches(const OsRule& os, const RuleSystem& system);

// No rules: applies. An empty list: does not apply. Otherwise the last rule that concerns the
// system (no `os`, or an `os` whose conditions all hold) decides by its action being exactly
// "allow"; when no rule concerns it, the library does not apply. Pure; any thread.
[[nodiscard]] bool library_applies(const std::optional<std::vector<Rule>>& rules, const RuleSystem& system);
// The same for this machine under the rule name `os_name`.
[[nodiscard]] bool library_applies(const std::optional<std::vector<Rule>>& rules, std::string_view os_name);

// The classifier named by `natives` for `os_name` (exact key), with "${arch}" filled with the
// width of this build's addresses ("64" or "32"), as the game's metadata means it. Empty when there
// is none. Pure; any thread.
[[nodiscard]] std::optional<std::string> natives_classifier(const Library& library, std::string_view os_name);

} // namespace tolvex::versions
