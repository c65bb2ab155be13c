#include "core/versions/loader_lists.hpp"

#include "core/common/settings.hpp"

#include <fmt/format.h>

namespace tolvex::versions {

namespace {

Result<std::string> fetch_body(const common::HttpClient& client, const std::string& url) {
    auto response = client.get(url);
    if (!response) return fail(response.error().message);
    return std::move(response->body);
}

std::string decoding_error(const std::string& why) { return fmt::format("error decoding response body: {}", why); }

} // namespace

Result<LoaderVersions> get_loader_versions(const common::HttpClient& client, std::string_view loader) {
    LoaderVersions out;
    if (loader == "fabric") {
        auto body = fetch_body(client, common::settings().fabric_meta_base + "/v2/versions/game");
        if (!body) return fail(body.error());
        auto entries = json::read_document<std::vector<FabricEntry>>(*body);
        if (!entries) return fail(decoding_error(entries.error()));
        for (auto& e : *entries) {
            if (e.stable) out.stable_ids.push_back(e.version);
            out.all_ids.push_back(std::move(e.version));
        }
    } else if (loader == "forge") {
        auto body =
            fetch_body(client, common::settings().forge_files_base + "/net/minecraftforge/forge/maven-metadata.json");
        if (!body) return fail(body.error());
        // Only the keys count; a map keeps them in byte order. Each value must still be the list of
        // Forge builds for that game version: an error document of the file host (an object such as
        // {"error": "..."}) would otherwise turn its keys into game versions.
        auto versions = json::read_document<std::map<std::string, std::vector<std::string>>>(*body);
        if (!versions) return fail(decoding_error(versions.error()));
        for (const auto& [key, unused] : *versions) out.all_ids.push_back(key);
        out.stable_ids = out.all_ids;
    }
    return out;
}

} // namespace tolvex::versions
