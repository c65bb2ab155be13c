#include "core/common/build_version.hpp"

#include "tolvex_version.hpp"

namespace tolvex::common {

// Weak, so that an executable that defines its own version (see the header) needs no second build
// of every library.
[[gnu::weak]] std::string_view build_version() { return TOLVEX_VERSION_TEXT; }

} // namespace tolvex::common
