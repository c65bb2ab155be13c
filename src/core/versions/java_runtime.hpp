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
    // A warning the user is to see (the pipeline shows it with the launch status and logs it).
    std::function<void(const std::string& text)> warn;
};

// Downloads the runtime component that suits `spec` into runtime_dir(component) and returns the path
// of its Java program (bin/java here). Files already present are kept. When the index or file list
// cannot be fetched but an earlier download completed in that folder, that runtime is used.
// Two calls for one component run one after the other. Blocking: a worker thread.
[[nodiscard]] Result<std::filesystem::path> download_java_runtime(const common::HttpClient& client,
                                                                 const std::optional<JavaVersionSpec>& spec,
                                                                 std::uint32_t required_major,
                                                                 const JavaStepReporter& reporter = {});

// What a version asks of its Java: its `javaVersion`, and whether it runs on Java 8 only. The
// version files before 1.13 (those with `minecraftArguments` and no `arguments`, and every game
// started through launchwrapper) cannot start on Java 9 and later; those from 1.13 to 1.16.5 also
// ask for Java 8 but may run on a newer one.
struct JavaRequirement {
    std::optional<JavaVersionSpec> spec;
    bool java8_only = false;
};
[[nodiscard]] JavaRequirement java_requirement(const VersionJson& version);

// The most heap a 32-bit Java is given. A 32-bit process on Windows has 2 GiB of address space, in
// which the system's and the Java's own libraries leave no larger contiguous range that can be
// reserved on every machine (1.2 to 1.5 GiB is the usual ceiling, and it varies); the heap must be
// one range, so a larger -Xmx fails with "Could not reserve enough space for object heap". 1 GiB
// also leaves room for the class data, the thread stacks and the code cache, and is what the game
// itself was tuned for in its 32-bit days.
inline constexpr std::uint32_t Java32MaxHeapMb = 1024;

struct PreparedJava {
    std::filesystem::path program;      // the Java that starts the game
    std::filesystem::path console_twin; // the same with every "javaw.exe" as "java.exe"
    // The largest heap this Java can reserve, for a 32-bit one; the launch caps its heap there.
    std::optional<std::uint32_t> max_heap_mb;
};

// The Java step of a launch. A Java of the required major and the machine's width found on the
// machine is taken; else, for Java 9 and later, the nearest newer one of the machine's width; else
// the runtime is downloaded. When the download fails, what the machine has serves, each with a
// warning: a narrower (32-bit) Java of the required major, then, unless the game runs on Java 8
// only, a newer one (of the machine's width first). A Java 8 only game with none of these is
// refused with a message naming Java 8. The result is probed once more and one older than
// required is refused with "Minecraft {} requires Java {} but only Java {} was
// found/downloaded.\nFix: install it from {site}". Blocking: a worker thread.
[[nodiscard]] Result<PreparedJava> prepare_java_runtime(const common::HttpClient& client, const JavaRequirement& need,
                                                        std::string_view version_id,
                                                        const JavaStepReporter& reporter = {});
// The same for a bare requirement (no launchwrapper rule), as a version from 1.13 on has it.
[[nodiscard]] Result<PreparedJava> prepare_java_runtime(const common::HttpClient& client,
                                                        const std::optional<JavaVersionSpec>& spec,
                                                        std::string_view version_id,
                                                        const JavaStepReporter& reporter = {});

} // namespace tolvex::versions
