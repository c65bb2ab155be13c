#pragma once
// Downloading a Java runtime from Mojang's runtime index into the data folder (runtime/<component>),
// and the Java step of a launch: a runtime found on the machine, else a downloaded one, checked
// against the version's requirement.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/versions/version_json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::versions {

struct JavaRuntimeManifestRef {
    std::string url;
};
constexpr auto describe(std::type_identity<JavaRuntimeManifestRef>) {
    return json::record<JavaRuntimeManifestRef>("JavaRuntimeManifestRef", json::field("url", &JavaRuntimeManifestRef::url));
}

struct JavaRuntimeVersionInfo {
    std::string name;
};
constexpr auto describe(std::type_identity<JavaRuntimeVersionInfo>) {
    return json::record<JavaRuntimeVersionInfo>("JavaRuntimeVersionInfo",
                                                json::field("name", &JavaRuntimeVersionInfo::name));
}

// One available release of a runtime component.
struct JavaRuntimeManifestEntry {
    JavaRuntimeManifestRef manifest;
    JavaRuntimeVersionInfo version;
};
constexpr auto describe(std::type_identity<JavaRuntimeManifestEntry>) {
    return json::record<JavaRuntimeManifestEntry>("JavaRuntimeManifestEntry",
                                                  json::field("manifest", &JavaRuntimeManifestEntry::manifest),
                                                  json::field("version", &JavaRuntimeManifestEntry::version));
}

// Platform key -> component -> releases (the first one is used).
using JavaRuntimeIndex = std::map<std::string, std::map<std::string, std::vector<JavaRuntimeManifestEntry>>>;

struct JavaFileDownloadRaw {
    std::string url;
    std::string sha1;
    std::optional<std::uint64_t> size; // bounds the download
};
constexpr auto describe(std::type_identity<JavaFileDownloadRaw>) {
    return json::record<JavaFileDownloadRaw>("JavaFileDownloadRaw", json::field("url", &JavaFileDownloadRaw::url),
                                             json::field("sha1", &JavaFileDownloadRaw::sha1),
                                             json::extra_field("size", &JavaFileDownloadRaw::size));
}

struct JavaFileDownloads {
    JavaFileDownloadRaw raw;
};
constexpr auto describe(std::type_identity<JavaFileDownloads>) {
    return json::record<JavaFileDownloads>("JavaFileDownloads", json::field("raw", &JavaFileDownloads::raw));
}

// One file, folder or link of a runtime. `executable` and `target` are read so that a runtime
// unpacked here can start: programs get their executable bit, links become links.
struct JavaFileEntry {
    std::string type; // "file", "directory", "link"
    std::optional<JavaFileDownloads> downloads;
    std::optional<bool> executable;
    std::optional<std::string> target; // of a link, relative to the link's folder
};
constexpr auto describe(std::type_identity<JavaFileEntry>) {
    return json::record<JavaFileEntry>("JavaFileEntry", json::field("type", &JavaFileEntry::type),
                                       json::field("downloads", &JavaFileEntry::downloads),
                                       json::field("executable", &JavaFileEntry::executable),
                                       json::field("target", &JavaFileEntry::target));
}

struct JavaFilesManifest {
    std::map<std::string, JavaFileEntry> files; // relative path ("/"-separated) -> entry
};
constexpr auto describe(std::type_identity<JavaFilesManifest>) {
    return json::record<JavaFilesManifest>("JavaFilesManifest", json::field("files", &JavaFilesManifest::files));
}

// True when a relative path from a network document may be joined under a folder: not empty, not
// absolute or rooted, no drive prefix, no "." or ".." component, no backslash or NUL.
[[nodiscard]] bool is_safe_relative_path(std::string_view path);

struct JavaRuntimeFile {
    std::string path; // as the manifest writes it
    JavaFileDownloads downloads;
    bool executable = false;
};
// The entries of type exactly "file" that have downloads, leaving out paths that may not be joined.
[[nodiscard]] std::vector<JavaRuntimeFile> collect_java_runtime_files(const std::map<std::string, JavaFileEntry>& files);

// The first release of `component` for `platform_key`, or nothing.
[[nodiscard]] std::optional<JavaRuntimeManifestEntry> find_runtime_entry(const JavaRuntimeIndex& index,
                                                                         std::string_view platform_key,
                                                                         std::string_view component);

// How the step reports: the launch status (state, message, progress) and the launch log. Either may
// be empty. The launch pipeline wires them to its status record and log.
struct JavaStepReporter {
    std::function<void(const std::string& state, const std::string& message, float progress)> status;
    std::function<void(const std::string& line)> log;
};

// Downloads the runtime component that suits `spec` into runtime_dir(component) and returns the path
// of its Java program (bin/java here). Files already present are kept. When the index or file list
// cannot be fetched but an earlier download completed in that folder, that runtime is used.
// Two calls for one component run one after the other. Blocking: a worker thread.
[[nodiscard]] Result<std::filesystem::path> download_java_runtime(const common::HttpClient& client,
                                                                 const std::optional<JavaVersionSpec>& spec,
                                                                 std::uint32_t required_major,
                                                                 const JavaStepReporter& reporter = {});

struct PreparedJava {
    std::filesystem::path program;      // the Java that starts the game
    std::filesystem::path console_twin; // the same with every "javaw.exe" as "java.exe"
};

// The Java step of a launch: find_java, else download_java_runtime, then probe the result once
// more and refuse one older than required with "Minecraft {} requires Java {} but only Java {} was
// found/downloaded.\nFix: install it from {site}". Blocking: a worker thread.
[[nodiscard]] Result<PreparedJava> prepare_java_runtime(const common::HttpClient& client,
                                                        const std::optional<JavaVersionSpec>& spec,
                                                        std::string_view version_id,
                                                        const JavaStepReporter& reporter = {});

} // namespace tolvex::versions
