/*
 * Turns a game version into what a launch with Fabric needs: a main class, a classpath, extra
 * arguments and the client jar's version. Two metadata requests run in order, because the loader
 * picked from the first reply forms part of the second one's address. The profile in that second
 * reply then drives the library downloads, one after another. Any failed request, parse or
 * download ends the preparation with an error, so a caller never receives a partly filled setup.
 */
#include "core/versions/fabric.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/download.hpp"
#include "core/common/settings.hpp"
#include "core/versions/maven.hpp"

#include <fmt/format.h>

namespace tolvex::versions {

namespace {

// A metadata request of the loader steps: the step's own headers, and only 2xx replies count.
Result<std::string> fetch_metadata(const common::HttpClient& client, const std::string& url) {
    // "identity" asks the host for an uncompressed body, since the text is handed to the JSON
    // reader with no decoding step here.
    common::Headers headers{{"User-Agent", std::string(kLoaderUserAgent)},
                            {"Accept", "application/json"},
                            {"Accept-Encoding", "identity"}};
    auto response = client.get(url, std::move(headers));
    if (!response) return fail(response.error().message);
    if (response->status < 200 || response->status > 299)
        return fail(common::status_error_text(response->status, url));
    return std::move(response->body);
}

} // namespace

// The first loader marked stable wins, and a missing flag counts as not stable. With none marked,
// the first entry is taken: flags {unset, true, true} give the second entry, {unset, false} the
// first. An empty list gives null. The result points into `loaders`, so it is valid only while
// that vector lives unchanged.
const FabricLoaderInfo* choose_fabric_loader(const std::vector<FabricLoaderInfo>& loaders) {
    for (const auto& l : loaders)
        if (l.stable.value_or(false)) return &l;
    return loaders.empty() ? nullptr : &loaders.front();
}

Result<LoaderSetup> prepare_fabric_loader(const common::HttpClient& client, std::string_view game_version,
                                          const LoaderHooks& hooks) {
    hooks.set_status("launching", "Preparing Fabric loader\u2026", 0.2f);
    const std::string list_url = common::settings().fabric_meta_base + "/v2/versions/loader";
    hooks.append_log(fmt::format("Fetching Fabric loader versions from: {}", list_url));
    auto list_body = fetch_metadata(client, list_url);
    if (!list_body) return fail(list_body.error());
    auto loaders = json::read_document<std::vector<FabricLoaderInfo>>(*list_body);
    if (!loaders) return fail(fmt::format("Could not parse Fabric loader versions: {}", loaders.error()));
    // `chosen` points into `loaders`, which therefore has to stay alive and unmodified until the
    // last use of the version below.
    const FabricLoaderInfo* chosen = choose_fabric_loader(*loaders);
    if (!chosen) return fail("No Fabric loader versions found");

    // Both ids become path segments of the address: encoded, so a "/" or "?" in one cannot reach
    // another resource of the service.
    const std::string profile_url =
        fmt::format("{}/{}/{}/profile/json", list_url, common::encode_path_segment(game_version),
                    common::encode_path_segment(chosen->version));
    hooks.append_log(fmt::format("Preparing Fabric profile from: {}", profile_url));
    auto profile_body = fetch_metadata(client, profile_url);
    if (!profile_body) return fail(profile_body.error());
    auto profile = json::read_document<FabricProfile>(*profile_body);
    if (!profile) return fail(fmt::format("Could not parse Fabric launch profile: {}", profile.error()));
    hooks.append_log(fmt::format("Fabric loader selected: {}, main class: {}", chosen->version, profile->mainClass));

    LoaderSetup setup{.name = "Fabric", .main_class = profile->mainClass};
    const auto libraries = common::libraries_dir();
    for (const auto& library : profile->libraries) {
        // A library that names its own repository is fetched from there; the configured one serves
        // only those without a url.
        const std::string base = library.url.value_or(common::settings().fabric_maven_repository);
        auto relative = maven_coordinate_path(library.name);
        if (!relative) return fail(relative.error());
        const auto file = libraries / *relative;
        const std::string url = maven_file_url(base, *relative);
        hooks.append_log(fmt::format("Fabric library: {}", url));
        auto st = download_maven_jar(client, url, file);
        if (!st) return fail(fmt::format("Failed to download Fabric library {}: {}", library.name, st.error()));
        // Added only after its download succeeded, and in the profile's order, which becomes the
        // classpath order.
        setup.classpath.push_back({library.name, file});
    }
    // The arguments and both lists within are optional; an absent one leaves the setup's default
    // in place.
    if (profile->arguments) {
        if (profile->arguments->jvm) setup.jvm_args = *profile->arguments->jvm;
        if (profile->arguments->game) setup.game_args = *profile->arguments->game;
    }
    // Knot finds the game on the classpath.
    setup.client_jar_version = std::string(game_version);
    return setup;
}

} // namespace tolvex::versions
