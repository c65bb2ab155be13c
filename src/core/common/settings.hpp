#pragma once
// Addresses of the outside services and the network time limits. Each has the real public default
// and can be overridden from the environment as TOLVEX_<NAME> (the upper-case name of the field),
// which is how tests point every service at a loopback fake.
#include "core/common/build_version.hpp"

#include <cstdint>
#include <string>

namespace tolvex::common {

struct Settings {
    // Product identity.
    std::string product_homepage = "https://tolvex.app";
    std::string user_agent_version = std::string(build_version()); // config/app.json, the one version text

    // Mojang.
    std::string version_manifest_url = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
    std::string asset_base_url = "https://resources.download.minecraft.net";
    // The vendor's library host: a loader profile's library that names neither its file's address
    // nor a repository of its own comes from here, by its Maven path.
    std::string library_base_url = "https://libraries.minecraft.net";
    std::string java_runtime_index_url =
        "https://launchermeta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
    std::string java_vendor_site = "https://www.java.com/download/";

    // Microsoft, Xbox Live and Minecraft services.
    std::string microsoft_client_id = "00000000402b5328";
    std::string microsoft_device_code_endpoint = "https://login.live.com/oauth20_connect.srf";
    std::string microsoft_token_endpoint = "https://login.live.com/oauth20_token.srf";
    std::string xbox_user_auth_scope = "service::user.auth.xboxlive.com::MBI_SSL";
    std::string xbox_user_auth_endpoint = "https://user.auth.xboxlive.com/user/authenticate";
    std::string xsts_authorize_endpoint = "https://xsts.auth.xboxlive.com/xsts/authorize";
    std::string minecraft_login_endpoint = "https://api.minecraftservices.com/authentication/login_with_xbox";
    std::string minecraft_profile_endpoint = "https://api.minecraftservices.com/minecraft/profile";
    std::string xbox_user_auth_site_name = "user.auth.xboxlive.com";
    std::string xbox_live_relying_party = "http://auth.xboxlive.com";
    std::string minecraft_services_relying_party = "rp://api.minecraftservices.com/";

    // Mod catalogue and loaders.
    std::string modrinth_api_base = "https://api.modrinth.com/v2";
    std::string fabric_meta_base = "https://meta.fabricmc.net";
    std::string fabric_maven_repository = "https://maven.fabricmc.net";
    std::string forge_maven_repository = "https://maven.minecraftforge.net";
    // Serves the Forge maven-metadata.json (game versions with Forge builds) for the loader lists.
    std::string forge_files_base = "https://files.minecraftforge.net";

    // Updates, servers and presence.
    std::string update_manifest_url = "https://tolvex.app/downloads/latest.json";
    // The release-signing public key every update package must be signed with: the Base64 of the
    // minisign public-key text (comment line and key line).
    std::string update_public_key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDU3REY4MkU1NkIzNkQyMjkKUldRcDBqWnI1WUxmVitjdVFTUTd1bjVYd0lackJDNytId0R1RnpNVXhlV0lZUDlBMlV3NFdsUEsK";
    // The public endpoint (answers 204) the interface probes, beside the catalogue, to tell online.
    std::string connectivity_check_url = "https://connectivitycheck.gstatic.com/generate_204";
    std::string dns_resolver_address = "1.1.1.1";
    std::uint32_t dns_resolver_port = 53;
    std::string discord_application_id = "1234567890123456789";

    // Time limits (milliseconds) and the unit of the pause between download attempts.
    std::uint32_t connect_timeout_ms = 15000;
    std::uint32_t request_timeout_ms = 30000;
    std::uint32_t stall_timeout_ms = 30000;
    // A file download whose body brings fewer than this many bytes per second over a whole window
    // ends its attempt (a body that drips never stalls): far below any real link, so that only a
    // server that holds the transfer on purpose or by fault is cut. 0 turns the floor off.
    std::uint32_t low_speed_bytes_per_s = 512;
    std::uint32_t low_speed_window_ms = 30000;
    std::uint32_t retry_pause_ms = 1000;
    std::uint32_t download_concurrency = 64;
    // Catalogue requests of one install in flight at once (one level of a dependency walk).
    std::uint32_t catalogue_concurrency = 8;

    // A PEM file of certificate authorities to trust instead of the system store; empty = the
    // system store. Tests point it at a throw-away authority made for a loopback TLS server.
    std::string ca_bundle;
};

// The process-wide settings: the defaults with the environment applied, read once on first use.
// Any thread.
[[nodiscard]] const Settings& settings();

// Re-reads the environment; tests call it after changing TOLVEX_* variables. Not thread-safe with
// concurrent readers.
void reload_settings();

} // namespace tolvex::common
