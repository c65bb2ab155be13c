#include "core/common/build_version.hpp"

#include "tolvex_version.hpp"

namespace tolvex::common {

// Alone in its object file, so that an executable that defines its own version (see the header)
// needs no second build of every library: the linker takes this file from the static library only
// when nothing else defined the function. (Not a weak symbol: MinGW's linker does not take a weak
// definition out of a static library.)
std::string_view build_version() { return TOLVEX_VERSION_TEXT; }

} // namespace tolvex::common
