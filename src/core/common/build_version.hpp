#pragma once
// The version text the executable was built as, from config/app.json: what the interface's version
// query answers, what the updater compares against and what the User-Agent carries. Any thread.
#include <string_view>

namespace tolvex::common {

// A build for another version (the update tests' second launcher) links its own definition of this
// function, which takes the place of the default one.
[[nodiscard]] std::string_view build_version();

} // namespace tolvex::common
