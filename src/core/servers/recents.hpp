#pragma once
// When the user last played on each server, learnt from the game's own traces: the "lastServer:"
// line of options.txt and the "Connecting to " lines of its logs. The state, with how far each log
// has been read, lives in "quickjoin-server-recents.json" in the application data folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::servers {

inline constexpr std::string_view RecentsStateFile = "quickjoin-server-recents.json";
// At most this much of a log's end is read when the log is new or was replaced by a shorter one.
inline constexpr std::uint64_t RecentsLogWindow = 2'097'152;

// The most servers the state keeps: the ones played most recently. Chat lines that mention
// "Connecting to " would otherwise let it grow without end.
inline constexpr std::size_t RecentServersMax = 500;
// The longest address recorded: a host name has at most 253 characters, so a longer "lastServer:"
// value or "Connecting to " address is no server's and is passed over.
inline constexpr std::size_t RecentAddressMaxBytes = 1024;
// The most logs whose offsets the state keeps: the ones changed most recently of the logs folder.
// The game keeps one plain latest.log (older logs are compressed); a folder of tens of thousands of
// .log files would otherwise make the state too long to read back.
inline constexpr std::size_t RecentLogFilesMax = 1000;
// The most bytes read from the state file: RecentServersMax entries of addresses within
// RecentAddressMaxBytes and RecentLogFilesMax offsets take a small part of it, so what is written
// always reads back; a longer file is not the launcher's and reads as missing.
inline constexpr std::uint64_t RecentsStateCap = 16ull << 20;

struct ServerRecent {
    std::string address; // cleaned, case kept
    std::int64_t last_played_ms = 0;
};

struct ServerRecentState {
    std::map<std::string, ServerRecent> servers;        // by recent_server_key
    std::map<std::string, std::uint64_t> log_offsets;   // log path -> bytes read
};

// Clean, split, host trimmed and lower-cased, then "{host}:{port}".
[[nodiscard]] std::string recent_server_key(std::string_view address);

// Records a sighting unless the address is empty or longer than RecentAddressMaxBytes, is
// "localhost" (alone or with :25565, any ASCII case), or the state already holds a later time for
// its key.
void record_recent_server(ServerRecentState& state, std::string_view address, std::int64_t time_ms);

// The state file's JSON form, compact, "servers" first, written in time linear in its size; and its
// strict reading (nothing when the text is not a valid state).
[[nodiscard]] std::string write_recents_state(const ServerRecentState& state);
[[nodiscard]] std::optional<ServerRecentState> read_recents_state(std::string_view text);

// Loads the state in `app_dir`, records what `game_dir`'s options.txt and logs show (of the logs,
// the RecentLogFilesMax changed last; offsets of logs no longer listed go), keeps the
// RecentServersMax most recent servers, stores the state (only when it changed) and returns the
// servers map. A state file that does not read is replaced as a missing one is. Serialised per state file; never fails. Any
// thread (the item list calls it on the blocking pool).
[[nodiscard]] std::map<std::string, ServerRecent> update_recent_servers(const std::filesystem::path& app_dir,
                                                                        const std::filesystem::path& game_dir);
// The same for the launcher's data folder and game folder.
[[nodiscard]] std::map<std::string, ServerRecent> update_recent_servers();

// Milliseconds since the Unix epoch: of a file's modification time (nothing when unknown or before
// the epoch), and of now (0 before the epoch).
[[nodiscard]] std::optional<std::int64_t> file_mtime_ms(const std::filesystem::path& path);
[[nodiscard]] std::int64_t now_ms();

} // namespace tolvex::servers
