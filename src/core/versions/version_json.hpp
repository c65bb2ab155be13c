#pragma once
// The typed, read-only view of a game version's metadata document (versions/<id>/<id>.json) and of
// the library records it shares with the Forge installer's profile. Every record reads under the
// strict JSON rules of core/common/json.hpp: listed keys only, unknown keys skipped, a listed key
// twice fails, kinds strict, missing required keys reported in declaration order, the array form
// accepted. Nothing here is ever written back: the file on disk stays exactly as downloaded.
#include "core/common/json.hpp"
#include "core/common/result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

// One downloadable file of a version (the client jar).
struct FileDownload {
    std::string url;
    std::string sha1;
    std::optional<std::uint64_t> size; // bounds the download
};
constexpr auto describe(std::type_identity<FileDownload>) {
    return json::record<FileDownload>("FileDownload", json::field("url", &FileDownload::url),
                                      json::field("sha1", &FileDownload::sha1),
                                      json::extra_field("size", &FileDownload::size));
}

// The version's own downloads; only the client jar is used.
struct VersionDownloads {
    FileDownload client;
};
constexpr auto describe(std::type_identity<VersionDownloads>) {
    return json::record<VersionDownloads>("VersionDownloads", json::field("client", &VersionDownloads::client));
}

// Where the version's asset index lives; stored as assets/indexes/<id>.json.
struct AssetIndexInfo {
    std::string id;
    std::string url;
    std::string sha1;
    std::optional<std::uint64_t> size; // of the index file itself (not `totalSize`)
};
constexpr auto describe(std::type_identity<AssetIndexInfo>) {
    return json::record<AssetIndexInfo>("AssetIndexInfo", json::field("id", &AssetIndexInfo::id),
                                        json::field("url", &AssetIndexInfo::url),
                                        json::field("sha1", &AssetIndexInfo::sha1),
                                        json::extra_field("size", &AssetIndexInfo::size));
}

// Game and Java arguments of the newer form. Each element is kept as parsed (strings, rule objects
// and anything else, null included); the launch decides what to do with each. An absent list and
// an empty list are different.
struct Arguments {
    std::optional<std::vector<json::Value>> game;
    std::optional<std::vector<json::Value>> jvm;
};
constexpr auto describe(std::type_identity<Arguments>) {
    return json::record<Arguments>("Arguments", json::field("game", &Arguments::game),
                                   json::field("jvm", &Arguments::jvm));
}

// The Java runtime a version needs.
struct JavaVersionSpec {
    std::uint32_t majorVersion = 0;
    std::optional<std::string> component;
};
constexpr auto describe(std::type_identity<JavaVersionSpec>) {
    return json::record<JavaVersionSpec>("JavaVersionSpec", json::field("majorVersion", &JavaVersionSpec::majorVersion),
                                         json::field("component", &JavaVersionSpec::component));
}

// ---- libraries -------------------------------------------------------------------------------

// One downloadable library file; `path` is relative to the game's libraries folder, "/"-separated
// as the document gives it (not checked here: whoever joins it into a path checks it).
struct LibraryArtifact {
    std::string path;
    std::string url;
    std::string sha1;
    std::optional<std::uint64_t> size; // bounds the download
};
constexpr auto describe(std::type_identity<LibraryArtifact>) {
    return json::record<LibraryArtifact>("LibraryArtifact", json::field("path", &LibraryArtifact::path),
                                         json::field("url", &LibraryArtifact::url),
                                         json::field("sha1", &LibraryArtifact::sha1),
                                         json::extra_field("size", &LibraryArtifact::size));
}

// Further files of a library by classifier (the natives archives among them). A key given twice in
// the document keeps the later value.
using ClassifierMap = std::map<std::string, LibraryArtifact>;
// Operating-system name ("windows", "linux", "osx") to the classifier holding the native code.
using NativesMap = std::map<std::string, std::string>;

struct LibraryDownloads {
    std::optional<LibraryArtifact> artifact;
    std::optional<ClassifierMap> classifiers;
};
constexpr auto describe(std::type_identity<LibraryDownloads>) {
    return json::record<LibraryDownloads>("LibraryDownloads", json::field("artifact", &LibraryDownloads::artifact),
                                          json::field("classifiers", &LibraryDownloads::classifiers));
}

// The operating-system condition of a rule; no `name` means the condition names no system. `arch`
// (such as "x86") and `version` (a pattern tested against the system's version) narrow it further;
// each is taken only when it is a string.
struct OsRule {
    std::optional<std::string> name;
    std::optional<std::string> arch;
    std::optional<std::string> version;
};
constexpr auto describe(std::type_identity<OsRule>) {
    return json::record<OsRule>("OsRule", json::field("name", &OsRule::name), json::extra_field("arch", &OsRule::arch),
                                json::extra_field("version", &OsRule::version));
}

// One platform condition. Only the exact action "allow" allows; `features` and other keys are not
// part of the record.
struct Rule {
    std::string action;
    std::optional<OsRule> os;
};
constexpr auto describe(std::type_identity<Rule>) {
    return json::record<Rule>("Rule", json::field("action", &Rule::action), json::field("os", &Rule::os));
}

// Entry-name prefixes that natives extraction leaves out.
struct ExtractSpec {
    std::optional<std::vector<std::string>> exclude;
};
constexpr auto describe(std::type_identity<ExtractSpec>) {
    return json::record<ExtractSpec>("ExtractSpec", json::field("exclude", &ExtractSpec::exclude));
}

// One element of a `libraries` array. Absent `rules` is not the same as an empty list.
struct Library {
    std::string name;
    std::optional<std::string> url;
    std::optional<LibraryDownloads> downloads;
    std::optional<std::vector<Rule>> rules;
    std::optional<NativesMap> natives;
    std::optional<ExtractSpec> extract;
    // The old loader profiles' digests a library fetched from `url` may have (the jar is valid
    // when its SHA-1 is one of them).
    std::optional<std::vector<std::string>> checksums;
};
constexpr auto describe(std::type_identity<Library>) {
    return json::record<Library>("Library", json::field("name", &Library::name), json::field("url", &Library::url),
                                 json::field("downloads", &Library::downloads),
                                 json::field("rules", &Library::rules), json::field("natives", &Library::natives),
                                 json::field("extract", &Library::extract),
                                 json::extra_field("checksums", &Library::checksums));
}

// ---- logging -----------------------------------------------------------------------------------

// The game's logging configuration file, stored as assets/log_configs/<id>.
struct LoggingFile {
    std::string id;
    std::string url;
    std::string sha1;
    std::optional<std::uint64_t> size; // bounds the download
};
constexpr auto describe(std::type_identity<LoggingFile>) {
    return json::record<LoggingFile>("LoggingFile", json::field("id", &LoggingFile::id),
                                     json::field("url", &LoggingFile::url), json::field("sha1", &LoggingFile::sha1),
                                     json::extra_field("size", &LoggingFile::size));
}

// `logging.client`: the file and the Java option that names it ("-Dlog4j.configurationFile=${path}").
struct LoggingClient {
    std::string argument;
    LoggingFile file;
};
constexpr auto describe(std::type_identity<LoggingClient>) {
    return json::record<LoggingClient>("LoggingClient", json::field("argument", &LoggingClient::argument),
                                       json::field("file", &LoggingClient::file));
}

// ---- the whole document ----------------------------------------------------------------------

struct VersionJson {
    std::string id;
    std::string mainClass;
    VersionDownloads downloads;
    std::vector<Library> libraries;
    AssetIndexInfo assetIndex;
    std::optional<Arguments> arguments;
    std::optional<std::string> minecraftArguments;
    std::optional<JavaVersionSpec> javaVersion;
    // "release", "snapshot", "old_beta", "old_alpha" (the game shows it); taken when it is a string.
    std::optional<std::string> type;
    // The `logging` object as it stands; logging_client() reads its `client` strictly, so a game
    // that names a configuration is never started without it.
    std::optional<json::Value> logging;
};
constexpr auto describe(std::type_identity<VersionJson>) {
    return json::record<VersionJson>(
        "VersionJson", json::field("id", &VersionJson::id), json::field("mainClass", &VersionJson::mainClass),
        json::field("downloads", &VersionJson::downloads), json::field("libraries", &VersionJson::libraries),
        json::field("assetIndex", &VersionJson::assetIndex), json::field("arguments", &VersionJson::arguments),
        json::field("minecraftArguments", &VersionJson::minecraftArguments),
        json::field("javaVersion", &VersionJson::javaVersion), json::extra_field("type", &VersionJson::type),
        json::extra_field("logging", &VersionJson::logging));
}

// Reads one complete version JSON document (already decoded as UTF-8 text). Exactly one JSON value;
// only blanks, tabs, line feeds and carriage returns may follow it. A failure is the reader's
// message followed by " at line {} column {}". Any thread.
[[nodiscard]] Result<VersionJson> deserialize_version_json(std::string_view text);

// The logging configuration the version names in `logging.client`, or nothing when it names none.
// Fails with "Invalid logging configuration in version {id}: {reason}" when `client` is there but
// does not read, or when its file id is not a plain file name. Pure; any thread.
[[nodiscard]] Result<std::optional<LoggingClient>> logging_client(const VersionJson& version);

} // namespace tolvex::versions
