#pragma once
// The update manifest the update host serves, semantic-version precedence against the running
// version, and the choice of the package for this executable's targets. Any thread.
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <compare>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::update {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre; // dot-separated identifiers after "-"; empty for a release
    // Build metadata (after "+") is read and dropped: it never changes precedence.
};

// "invalid semver `{}`" when the text is not a semantic version.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);
// Precedence: numbers first, then a release above its pre-releases, then the identifiers one by
// one (numeric ones numerically and below alphanumeric ones, a longer list above its prefix).
[[nodiscard]] std::strong_ordering compare(const SemVer& a, const SemVer& b);

// Checks an RFC 3339 date-time ("2026-12-16T02:00:00Z", "...T02:00:00.5+01:00"); fails with the
// reason, which the manifest check wraps.
[[nodiscard]] Status check_rfc3339(std::string_view text);

struct PlatformEntry {
    std::optional<std::string> url;
    std::optional<std::string> signature;
};
constexpr auto describe(std::type_identity<PlatformEntry>) {
    return json::record<PlatformEntry>("PlatformEntry", json::field("url", &PlatformEntry::url),
                                       json::field("signature", &PlatformEntry::signature));
}

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};
constexpr auto describe(std::type_identity<Manifest>) {
    return json::record<Manifest>("Manifest", json::field("version", &Manifest::version),
                                  json::field("notes", &Manifest::notes), json::field("pub_date", &Manifest::pub_date),
                                  json::field("platforms", &Manifest::platforms), json::field("url", &Manifest::url),
                                  json::field("signature", &Manifest::signature));
}

// Reads the body of a success answer: the JSON reader's message for a body that does not read,
// "invalid value for `pub_date`: {}", and without "platforms" "the `url` field was not set on the
// updater response" or "the `signature` field was not set on the updater response".
[[nodiscard]] Result<Manifest> read_manifest(std::string_view body);

// The package this executable installs.
struct Package {
    std::string target; // the target name it was found under ("" for the top-level pair)
    std::string url;
    std::string signature;
};

// The first of `targets` with an address and a signature in "platforms", or the top-level pair
// without "platforms". Fails naming the targets looked for.
[[nodiscard]] Result<Package> choose_package(const Manifest& manifest, std::span<const std::string> targets);

// The target names this build looks for, in order: "linux-x86_64" on Linux; on Windows
// "windows-x86_64-" with the installer kind the package was made with ("nsis" here, "msi" for a
// Windows Installer copy), then "windows-x86_64".
enum class InstallerKind { Nsis, Msi };
[[nodiscard]] std::vector<std::string> windows_targets(InstallerKind kind);
[[nodiscard]] std::vector<std::string> build_targets();

} // namespace tolvex::update
