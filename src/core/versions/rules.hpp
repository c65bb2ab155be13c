#pragma once
// Which libraries of a version apply to a system, and which classifier holds its native code.
#include "core/versions/version_json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

// No rules: applies. An empty list: does not apply. Otherwise the last rule that concerns `os_name`
// (no `os`, an `os` without `name`, or that exact name) decides by its action being exactly "allow";
// when no rule concerns it, the library does not apply. Pure; any thread.
[[nodiscard]] bool library_applies(const std::optional<std::vector<Rule>>& rules, std::string_view os_name);

// The classifier named by `natives` for `os_name` (exact key), as written: no placeholder in it is
// replaced. Empty when there is none. Pure; any thread.
[[nodiscard]] std::optional<std::string> natives_classifier(const Library& library, std::string_view os_name);

} // namespace tolvex::versions
