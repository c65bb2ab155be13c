#pragma once
// Which game versions a mod loader supports, straight from the loader's own service on every call.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

// One element of the Fabric game list.
struct FabricEntry {
    std::string version;
    bool stable = false;
};
constexpr auto describe(std::type_identity<FabricEntry>) {
    return json::record<FabricEntry>("FabricEntry", json::field("version", &FabricEntry::version),
                                     json::field("stable", &FabricEntry::stable));
}

struct LoaderVersions {
    std::vector<std::string> stable_ids;
    std::vector<std::string> all_ids;
};
constexpr auto describe(std::type_identity<LoaderVersions>) {
    return json::record<LoaderVersions>("LoaderVersions", json::field("stable_ids", &LoaderVersions::stable_ids),
                                        json::field("all_ids", &LoaderVersions::all_ids));
}

// "fabric": the Fabric game list in the service's order (stable_ids: those marked stable).
// "forge": the keys of Forge's maven-metadata.json in byte order, both lists the same. Any other
// name (compared exactly): two empty lists, no request. The reply status is not looked at; a body
// that does not read fails with "error decoding response body: {}" and a transport failure with
// the client's text. Blocking; not on the GUI thread.
[[nodiscard]] Result<LoaderVersions> get_loader_versions(const common::HttpClient& client, std::string_view loader);

} // namespace tolvex::versions
