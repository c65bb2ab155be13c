#pragma once
// The Fabric step of a launch: choose a loader build, fetch its launch profile for the game version
// and put its libraries in the shared libraries folder.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/versions/loader_setup.hpp"
#include "core/versions/version_json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

// One element of the loader list; absent or null `stable` counts as not stable.
struct FabricLoaderInfo {
    std::string version;
    std::optional<bool> stable;
};
constexpr auto describe(std::type_identity<FabricLoaderInfo>) {
    return json::record<FabricLoaderInfo>("FabricLoaderInfo", json::field("version", &FabricLoaderInfo::version),
                                          json::field("stable", &FabricLoaderInfo::stable));
}

struct FabricLibrary {
    std::string name;               // Maven coordinate
    std::optional<std::string> url; // repository base; the Fabric maven repository when absent
};
constexpr auto describe(std::type_identity<FabricLibrary>) {
    return json::record<FabricLibrary>("FabricLibrary", json::field("name", &FabricLibrary::name),
                                       json::field("url", &FabricLibrary::url));
}

struct FabricProfile {
    std::string mainClass;
    std::optional<Arguments> arguments;
    std::vector<FabricLibrary> libraries;
};
constexpr auto describe(std::type_identity<FabricProfile>) {
    return json::record<FabricProfile>("FabricProfile", json::field("mainClass", &FabricProfile::mainClass),
                                       json::field("arguments", &FabricProfile::arguments),
                                       json::field("libraries", &FabricProfile::libraries));
}

// The loader build to use: the first stable one in the service's order, else the first. Empty list:
// nothing. Pure.
[[nodiscard]] const FabricLoaderInfo* choose_fabric_loader(const std::vector<FabricLoaderInfo>& loaders);

// Runs the step for `game_version` with the launch's client. Blocking; not on the GUI thread.
// Errors: the client's text (also for a status outside 200-299), "Could not parse Fabric loader
// versions: {}", "No Fabric loader versions found", "Could not parse Fabric launch profile: {}",
// "Invalid Maven coordinate: {}", "Failed to download Fabric library {}: {}". Libraries fetched
// before a failure stay.
[[nodiscard]] Result<LoaderSetup> prepare_fabric_loader(const common::HttpClient& client, std::string_view game_version,
                                                        const LoaderHooks& hooks = {});

} // namespace tolvex::versions
