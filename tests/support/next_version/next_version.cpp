// The launcher rebuilt as a later version, for the self-update test: the same program with the
// version text "0.0.38" in place of config/app.json's.
#include "core/common/build_version.hpp"

namespace tolvex::common {

std::string_view build_version() { return "0.0.38"; }

} // namespace tolvex::common
