#pragma once
// The per-folder catalogue records (`modrinth_metadata.json`) and the selected loader
// (`selected_loader.txt`). Every user of mod folders reads and writes the records through these
// functions: the installers, the download commands, the library commands, the launch and the import.
#include "core/common/json.hpp"
#include "core/common/path_lock.hpp"
#include "core/common/result.hpp"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::library {

inline constexpr std::string_view MetadataFileName = "modrinth_metadata.json";
// Where a metadata file that did not read is kept before it is overwritten.
inline constexpr std::string_view MetadataBackupName = "modrinth_metadata.json.bad";
inline constexpr std::string_view SelectedLoaderFileName = "selected_loader.txt";
inline constexpr std::string_view DefaultLoader = "fabric";

// One catalogue record of a folder's metadata file, fields in the order they are written.
struct DownloadedMod {
    std::string filename;
    std::string project_id;
    std::string title;
    std::optional<std::string> author;
    std::optional<std::string> icon_url;
    std::string loader;
    std::vector<std::string> loaders;
    std::vector<std::string> required_deps;
    std::optional<std::string> version_id;
    std::optional<std::string> version_number;
    std::optional<std::string> date_published;
    // The user chose this version on purpose (a version picked from the list, not the newest): a
    // re-resolution keeps it until the user updates the mod. Written as "pinned": true after the
    // other fields, and only when set, so the records of earlier builds (which lack the key) read
    // as not pinned and earlier builds pass the key over.
    bool pinned = false;

    bool operator==(const DownloadedMod&) const = default;
};

// For writing (json::to_json) only, `pinned` aside (serialize_modrinth_metadata adds it): reading
// goes through parse_modrinth_metadata, because `loaders` and `required_deps` may be missing
// (empty) but not null, which the generic reader cannot express.
constexpr auto describe(std::type_identity<DownloadedMod>) {
    return json::record<DownloadedMod>(
        "DownloadedMod", json::field("filename", &DownloadedMod::filename),
        json::field("project_id", &DownloadedMod::project_id), json::field("title", &DownloadedMod::title),
        json::field("author", &DownloadedMod::author), json::field("icon_url", &DownloadedMod::icon_url),
        json::field("loader", &DownloadedMod::loader), json::field("loaders", &DownloadedMod::loaders),
        json::field("required_deps", &DownloadedMod::required_deps),
        json::field("version_id", &DownloadedMod::version_id),
        json::field("version_number", &DownloadedMod::version_number),
        json::field("date_published", &DownloadedMod::date_published));
}

// Reads the text of a metadata file: a JSON array of records, all or nothing (one bad record fails
// the whole file). A leading byte-order mark or ill-formed UTF-8 fails too. Any thread.
[[nodiscard]] Result<std::vector<DownloadedMod>> parse_modrinth_metadata(std::string_view text);

// The exact pretty layout of the file: two-space indentation, "\n" line ends, no final newline,
// "[]" for empty arrays, non-ASCII written as UTF-8.
[[nodiscard]] std::string serialize_modrinth_metadata(const std::vector<DownloadedMod>& records);

// The records of folder/modrinth_metadata.json; a missing, unreadable or invalid file gives an empty
// list. Never fails. Any thread.
[[nodiscard]] std::vector<DownloadedMod> read_modrinth_metadata(const std::filesystem::path& folder);

// Replaces the folder's metadata file with `records`, creating the folder first. The file is
// written to a temporary file and renamed, so a reader never meets a torn file; a file that held
// something but did not read is first kept as modrinth_metadata.json.bad. Fails with the OS error
// text. Any thread. It takes no lock: a read-modify-write cycle goes through lock_metadata and
// commit_modrinth_metadata (or update_modrinth_metadata), or concurrent writers (threads or
// processes) lose records.
[[nodiscard]] Status write_modrinth_metadata(const std::filesystem::path& folder,
                                             const std::vector<DownloadedMod>& records);

// The locks of one or more metadata folders, held until destroyed: for each folder the mutex that
// orders this process's threads and the lock file that orders processes (common::ProcessLock), so
// a second launcher or a tolvex-invoke run takes its turn too. They are taken in one fixed order
// (the sorted absolute paths, each once; per folder the mutex first), so two operations that lock
// the same two folders in opposite roles cannot deadlock, in one process or across processes.
class MetadataLock {
public:
    MetadataLock(std::vector<std::unique_lock<std::mutex>> locks, std::vector<common::ProcessLock> files)
        : m_locks(std::move(locks)), m_files(std::move(files)) {}

private:
    // Declared first, released last: the lock files go before the mutexes.
    std::vector<std::unique_lock<std::mutex>> m_locks;
    std::vector<common::ProcessLock> m_files;
};

// Locks the metadata of every folder given, for one read-modify-write cycle. Not re-entrant: the
// holder must not lock one of these folders again. Any thread; blocks while another thread or
// process holds one. Fails with the OS error text when a lock file cannot be opened, holding
// nothing then.
[[nodiscard]] Result<MetadataLock> lock_metadata(std::initializer_list<std::filesystem::path> folders);

// The write that ends a read-modify-write cycle, called with the folder's lock held: records whose
// file is no longer in the folder are dropped (a process killed between the two writes of a move
// leaves its record in both folders; the folder that lost the file forgets it here), then the file
// is written as write_modrinth_metadata does. The record of `arriving` is kept although its file is
// not there yet: a move writes the record into the target folder before the file follows.
[[nodiscard]] Status commit_modrinth_metadata(const std::filesystem::path& folder,
                                              std::vector<DownloadedMod> records, std::string_view arriving = {});

// One read-modify-write cycle of one folder under its lock: reads the records, lets `change` edit
// them, and commits them. Fails with the OS error text of the lock or the write. Any thread.
[[nodiscard]] Status update_modrinth_metadata(const std::filesystem::path& folder,
                                              const std::function<void(std::vector<DownloadedMod>&)>& change);

// The selected loader, trimmed of Unicode white space; "fabric" when the file is missing,
// unreadable, not UTF-8 or blank. Never fails. Any thread.
[[nodiscard]] std::string read_selected_loader();

// Stores `loader` exactly as given (no trimming, no newline). Fails with the OS error text.
[[nodiscard]] Status write_selected_loader(std::string_view loader);

} // namespace tolvex::library
