/*
 * Builds the process's one Settings object from the defaults in its field initialisers and the
 * environment variables that replace them. The first call of settings() or reload_settings()
 * creates the object in storage(), and a reload assigns a newly built one over it. Reads take no
 * lock, so a reload must not overlap them.
 */
#include "core/common/settings.hpp"

#include "platform/platform.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace tolvex::common {
namespace {

// Takes the variable's text as it stands, with no check of its form; an absent variable leaves the
// default.
void apply(std::string& field, const char* name) {
    if (auto v = platform::environment_variable(name)) field = std::move(*v);
}

// Replaces the default only when the whole text is a decimal number that fits 32 bits. "250" is
// taken; "30s" stops from_chars before the end, while "-5", " 5" and "4294967296" give an error,
// and each of these leaves the default without a message.
void apply(std::uint32_t& field, const char* name) {
    auto v = platform::environment_variable(name);
    if (!v) return;
    std::string_view s(*v);
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc{} && p == s.data() + s.size()) field = n;
}

Settings from_environment() {
    Settings s;
// The field's type picks the overload of apply, text or number. A new field can be overridden only
// once it has a line here; user_agent_version has none, so it keeps the build's version.
#define TOLVEX_SETTING(field, env) apply(s.field, env);
    TOLVEX_SETTING(product_homepage, "TOLVEX_PRODUCT_HOMEPAGE")
    TOLVEX_SETTING(version_manifest_url, "TOLVEX_VERSION_MANIFEST_URL")
    TOLVEX_SETTING(asset_base_url, "TOLVEX_ASSET_BASE_URL")
    TOLVEX_SETTING(library_base_url, "TOLVEX_LIBRARY_BASE_URL")
    TOLVEX_SETTING(java_runtime_index_url, "TOLVEX_JAVA_RUNTIME_INDEX_URL")
    TOLVEX_SETTING(java_vendor_site, "TOLVEX_JAVA_VENDOR_SITE")
    TOLVEX_SETTING(microsoft_client_id, "TOLVEX_MICROSOFT_CLIENT_ID")
    TOLVEX_SETTING(microsoft_device_code_endpoint, "TOLVEX_MICROSOFT_DEVICE_CODE_ENDPOINT")
    TOLVEX_SETTING(microsoft_token_endpoint, "TOLVEX_MICROSOFT_TOKEN_ENDPOINT")
    TOLVEX_SETTING(xbox_user_auth_scope, "TOLVEX_XBOX_USER_AUTH_SCOPE")
    TOLVEX_SETTING(xbox_user_auth_endpoint, "TOLVEX_XBOX_USER_AUTH_ENDPOINT")
    TOLVEX_SETTING(xsts_authorize_endpoint, "TOLVEX_XSTS_AUTHORIZE_ENDPOINT")
    TOLVEX_SETTING(minecraft_login_endpoint, "TOLVEX_MINECRAFT_LOGIN_ENDPOINT")
    TOLVEX_SETTING(minecraft_profile_endpoint, "TOLVEX_MINECRAFT_PROFILE_ENDPOINT")
    TOLVEX_SETTING(xbox_user_auth_site_name, "TOLVEX_XBOX_USER_AUTH_SITE_NAME")
    TOLVEX_SETTING(xbox_live_relying_party, "TOLVEX_XBOX_LIVE_RELYING_PARTY")
    TOLVEX_SETTING(minecraft_services_relying_party, "TOLVEX_MINECRAFT_SERVICES_RELYING_PARTY")
    TOLVEX_SETTING(modrinth_api_base, "TOLVEX_MODRINTH_API_BASE")
    TOLVEX_SETTING(fabric_meta_base, "TOLVEX_FABRIC_META_BASE")
    TOLVEX_SETTING(fabric_maven_repository, "TOLVEX_FABRIC_MAVEN_REPOSITORY")
    TOLVEX_SETTING(forge_maven_repository, "TOLVEX_FORGE_MAVEN_REPOSITORY")
    TOLVEX_SETTING(forge_files_base, "TOLVEX_FORGE_FILES_BASE")
    TOLVEX_SETTING(update_manifest_url, "TOLVEX_UPDATE_MANIFEST_URL")
    TOLVEX_SETTING(update_public_key, "TOLVEX_UPDATE_PUBLIC_KEY")
    TOLVEX_SETTING(connectivity_check_url, "TOLVEX_CONNECTIVITY_CHECK_URL")
    TOLVEX_SETTING(dns_resolver_address, "TOLVEX_DNS_RESOLVER_ADDRESS")
    TOLVEX_SETTING(dns_resolver_port, "TOLVEX_DNS_RESOLVER_PORT")
    TOLVEX_SETTING(discord_application_id, "TOLVEX_DISCORD_APPLICATION_ID")
    TOLVEX_SETTING(connect_timeout_ms, "TOLVEX_CONNECT_TIMEOUT_MS")
    TOLVEX_SETTING(request_timeout_ms, "TOLVEX_REQUEST_TIMEOUT_MS")
    TOLVEX_SETTING(stall_timeout_ms, "TOLVEX_STALL_TIMEOUT_MS")
    TOLVEX_SETTING(low_speed_bytes_per_s, "TOLVEX_LOW_SPEED_BYTES_PER_S")
    TOLVEX_SETTING(low_speed_window_ms, "TOLVEX_LOW_SPEED_WINDOW_MS")
    TOLVEX_SETTING(retry_pause_ms, "TOLVEX_RETRY_PAUSE_MS")
    TOLVEX_SETTING(download_concurrency, "TOLVEX_DOWNLOAD_CONCURRENCY")
    TOLVEX_SETTING(catalogue_concurrency, "TOLVEX_CATALOGUE_CONCURRENCY")
    TOLVEX_SETTING(ca_bundle, "TOLVEX_CA_BUNDLE")
#undef TOLVEX_SETTING
    return s;
}

// The static local is initialised once even when several threads make the first call together;
// that guarantee does not cover later assignments.
Settings& storage() {
    static Settings s = from_environment();
    return s;
}

} // namespace

const Settings& settings() { return storage(); }

// Assigns into the same object, so references from settings() stay valid and see the new values,
// but pointers or views into its strings may not survive.
void reload_settings() { storage() = from_environment(); }

} // namespace tolvex::common
