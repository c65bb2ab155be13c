#include "core/versions/version_json.hpp"

namespace tolvex::versions {

Result<VersionJson> deserialize_version_json(std::string_view text) { return json::read_document<VersionJson>(text); }

} // namespace tolvex::versions
