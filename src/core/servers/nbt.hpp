#pragma once
// The game's named binary tag (NBT) save files that the launcher reads and writes: the records of a
// world's level.dat and of the multiplayer list servers.dat, the gzip codec around them, and the
// game's "modified UTF-8" text encoding.
//
// The reader is bounded wherever the file could make it unbounded: compounds and lists nest at most
// 512 deep, every list and array count is checked against the bytes that are left before anything is
// allocated (and refused past 10,000,000 elements or when negative), and a gzip stream inflates to at
// most 64 MiB. All functions are pure or read one file; any thread may call them.
#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::servers {

// The tag types of the format, by their type byte.
enum class TagType : std::uint8_t {
    End = 0,
    Byte = 1,
    Short = 2,
    Int = 3,
    Long = 4,
    Float = 5,
    Double = 6,
    ByteArray = 7,
    String = 8,
    List = 9,
    Compound = 10,
    IntArray = 11,
    LongArray = 12,
};

// Limits of the reader (see the file comment).
inline constexpr std::size_t NbtMaxDepth = 512;
inline constexpr std::int64_t NbtMaxListLength = 10'000'000;
// The most entries read from servers.dat's list as records. The entries after them are kept as the
// bytes they were read from (ServersDat::unread_entries), so a rewrite of the file carries them
// through unchanged; the import adds no entry past this count.
inline constexpr std::size_t ServersDatMaxEntries = 10'000;
inline constexpr std::size_t GzipMaxInflatedBytes = 64u * 1024 * 1024;

// The compound `Version` of a world's data: the game version that last saved the world.
struct LevelVersionTag {
    std::string name; // tag "Name"; empty when absent
};

// The compound `Data` of level.dat.
struct LevelData {
    std::string level_name;               // tag "LevelName"; empty when absent
    std::int64_t last_played = 0;         // tag "LastPlayed", milliseconds since the Unix epoch
    std::int32_t game_type = 0;           // tag "GameType", the game's game-mode number
    std::int8_t hardcore = 0;             // tag "hardcore"; not 0 marks a hardcore world
    std::optional<LevelVersionTag> version; // tag "Version"
};

// The root compound of level.dat.
struct LevelDat {
    LevelData data; // tag "Data" (required)
};

// One entry of the multiplayer list.
struct NbtServer {
    std::string name;                // tag "name"; empty when absent
    std::string ip;                  // tag "ip", as the player typed it; empty when absent
    std::optional<std::string> icon; // tag "icon" (Base64 PNG as the game stores it)
    // The entry's other tags (the game's per-server flags), encoded as read, so a rewrite of the
    // file carries them through after name, ip and icon.
    std::string other_tags;
};

// The root compound of servers.dat.
struct ServersDat {
    std::vector<NbtServer> servers; // tag "servers", file order kept, at most ServersDatMaxEntries
    // The entries of the list past ServersDatMaxEntries, encoded as read (each a compound's
    // payload), and how many they are: written back after `servers`, so the game keeps them.
    std::string unread_entries;
    std::size_t unread_count = 0;
    // The root's other tags, encoded as read, written back after "servers".
    std::string other_tags;
};

// Reads uncompressed NBT whose root is a compound. Fails with the reader's text (a buffer that is
// still gzip-compressed, no root compound, truncated data, a wrong or out-of-range tag type,
// invalid text), "missing field `Data`" or "duplicate field `{}`".
[[nodiscard]] Result<LevelDat> parse_level_dat(std::string_view bytes);
[[nodiscard]] Result<ServersDat> parse_servers_dat(std::string_view bytes);

// Reads a whole file through the bounded reader (a regular file of at most ForeignNbtCap bytes)
// and gunzips it when it starts with the gzip magic bytes 1F 8B. Fails with the system's error
// text (or the reader's for a refused file), or the codec's text for a damaged stream.
[[nodiscard]] Result<std::string> read_maybe_gzipped_file(const std::filesystem::path& path);

// The bytes of a file as NBT: inflated (as gunzip) when they start with the gzip magic bytes, as
// they are otherwise. Fails with the codec's text.
[[nodiscard]] Result<std::string> gunzip_if_compressed(std::string bytes);

// Inflates one gzip stream (at most GzipMaxInflatedBytes). Fails with the codec's text.
[[nodiscard]] Result<std::string> gunzip(std::string_view compressed);
// Compresses bytes as one gzip stream (the layout the game uses for level.dat).
[[nodiscard]] std::string gzip(std::string_view bytes);

// The whole servers.dat as uncompressed NBT: an unnamed root compound holding the list "servers"
// of compounds with the strings name, ip and (when present) icon, in that order, then each entry's
// other tags, then the unread entries as they were read, then the root's other tags; an empty list
// is written with element type End. Fails when a text is longer than the 65,535 bytes an NBT
// string can hold ("NBT string too long ({} bytes): {}" with the field name).
[[nodiscard]] Result<std::string> write_servers_dat(const ServersDat& dat);

// Adds `server` at the end of the list past the entries read as records (the unread entries), as
// write_servers_dat writes an entry: for a list that already holds ServersDatMaxEntries records.
// Fails, adding nothing, when a text is too long for the format (the writer's text).
[[nodiscard]] Status append_unread_server(ServersDat& dat, const NbtServer& server);

// One of the entries past the records (ServersDat::unread_entries): where its bytes stand there,
// how many they are, and the entry read as a record.
struct UnreadServer {
    std::size_t offset = 0;
    std::size_t size = 0;
    NbtServer server;
};

// Calls `visit` with each unread entry of `dat` in file order, one at a time (never all of them as
// records at once). An entry that is no server record (its name, ip or icon not text) is passed
// over. Pure; any thread.
void for_each_unread_server(const ServersDat& dat, const std::function<void(const UnreadServer&)>& visit);

// Puts the entry written from `replacement.server` (as write_servers_dat writes one) in place of
// the unread entry at `replacement.offset` and `replacement.size`, for each of `replacements`
// (entries that for_each_unread_server reported, each at most once). Fails, changing nothing,
// when a text is too long for the format (the writer's text).
[[nodiscard]] Status replace_unread_servers(ServersDat& dat, std::vector<UnreadServer> replacements);

// Java's modified UTF-8 (NBT strings) to standard UTF-8: C0 80 becomes U+0000 and a surrogate pair
// of two three-byte sequences one four-byte character. Standard four-byte sequences, which other
// writers use, are accepted too. Fails on malformed bytes or an unpaired surrogate.
[[nodiscard]] Result<std::string> decode_modified_utf8(std::string_view bytes);
// Standard UTF-8 (assumed valid) to modified UTF-8.
[[nodiscard]] std::string encode_modified_utf8(std::string_view utf8);

} // namespace tolvex::servers
