#pragma once
// Mojang's version manifest and the list of versions on disk.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvex::versions {

// One published version of the manifest.
struct VersionEntry {
    std::string id;
    std::string type;
    std::string url; // the version JSON
    std::string releaseTime;
    // The SHA-1 of the version JSON, where the manifest gives one; the install verifies with it.
    std::optional<std::string> sha1;
};
constexpr auto describe(std::type_identity<VersionEntry>) {
    return json::record<VersionEntry>("VersionEntry", json::field("id", &VersionEntry::id),
                                      json::field("type", &VersionEntry::type),
                                      json::field("url", &VersionEntry::url),
                                      json::field("releaseTime", &VersionEntry::releaseTime),
                                      json::field("sha1", &VersionEntry::sha1));
}

struct Manifest {
    std::vector<VersionEntry> versions; // in the order served
};
constexpr auto describe(std::type_identity<Manifest>) {
    return json::record<Manifest>("Manifest", json::field("versions", &Manifest::versions));
}

// One element of the answer of `cmd_get_versions`.
struct VersionListItem {
    std::string id;
    std::string version_type;
    std::string release_time;
    bool installed = false;
};
constexpr auto describe(std::type_identity<VersionListItem>) {
    return json::record<VersionListItem>("VersionListItem", json::field("id", &VersionListItem::id),
                                         json::field("version_type", &VersionListItem::version_type),
                                         json::field("release_time", &VersionListItem::release_time),
                                         json::field("installed", &VersionListItem::installed));
}

// The client's text for a body that is not the expected document.
[[nodiscard]] std::string decoding_error_text(const std::string& reader_message);

// Fetches the manifest from the configured endpoint and reads it. Blocking; not on the GUI thread.
// Fails with the client's error text, its status text for an answer outside 200-299 ("HTTP status
// server error (503 Service Unavailable) for url (…)"), or its decoding error text.
[[nodiscard]] Result<Manifest> fetch_manifest(const common::HttpClient& client);

// The file an installation keeps inside versions/<id> from the moment it creates the folder until
// it has finished; a folder holding it is an installation that failed or was cut short.
inline constexpr std::string_view InstallIncompleteMarker = ".tolvex-install-incomplete";

// The names of the folders directly inside the versions folder, in listing order; a link to a
// folder counts, and a folder that holds the unfinished-install marker does not. Names that are not
// valid UTF-8 have their bad sequences replaced by U+FFFD. Never fails: what cannot be listed or
// examined is left out. Any thread.
[[nodiscard]] std::vector<std::string> list_installed_versions();

// Every manifest entry in the manifest's order, marked installed when a finished versions folder of
// exactly that name exists. Blocking; not on the GUI thread.
[[nodiscard]] Result<std::vector<VersionListItem>> get_versions(const common::HttpClient& client);

} // namespace tolvex::versions
