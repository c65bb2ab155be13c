#include "core/servers/recents.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/json.hpp"
#include "core/common/path_lock.hpp"
#include "core/common/text_case.hpp"
#include "core/common/utf8.hpp"
#include "core/servers/address.hpp"
#include "core/servers/text.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <vector>

namespace tolvex::servers {
namespace fs = std::filesystem;

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Invalid UTF-8 becomes U+FFFD, one replacement per maximal invalid piece, so a log with an odd
// byte (or a window that starts inside a character) is still read and its offset still advances.
std::string decode_lossy(std::string_view bytes) {
    if (common::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len > 0 && i + len <= bytes.size() && common::is_valid_utf8(bytes.substr(i, len))) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

// Lines split at '\n' with a '\r' before it removed; the text after the last '\n' counts when not empty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            f(text.substr(start));
            return;
        }
        auto line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        start = nl + 1;
    }
}

// The server address of a "Connecting to " line, as "{host}:{port}", or nothing.
std::optional<std::string> connecting_address(std::string_view line) {
    constexpr std::string_view Marker = "Connecting to ";
    auto at = line.find(Marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = trim_space(line.substr(at + Marker.size()));
    auto cut = rest.find_first_of("\n\r)");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    rest = trim_space(rest);
    while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    auto comma = rest.find(',');
    std::string_view host = trim_space(rest.substr(0, comma));
    while (!host.empty() && host.front() == '"') host.remove_prefix(1);
    while (!host.empty() && host.back() == '"') host.remove_suffix(1);
    if (host.empty()) return std::nullopt;
    std::string_view port_text = "25565";
    if (comma != std::string_view::npos) {
        auto second = rest.substr(comma + 1);
        port_text = trim_space(second.substr(0, second.find(',')));
    }
    return fmt::format("{}:{}", host, parse_port(port_text).value_or(DefaultServerPort));
}

void scan_options(ServerRecentState& state, const fs::path& options) {
    auto text = common::read_foreign_file(options, common::ForeignTextCap);
    if (!text || !common::is_valid_utf8(*text)) return;
    bool done = false;
    for_each_line(*text, [&](std::string_view line) {
        if (done || !line.starts_with("lastServer:")) return;
        auto value = trim_space(line.substr(11));
        // A value too long to be an address is passed over as an empty one is.
        if (value.empty() || value.size() > RecentAddressMaxBytes) return;
        record_recent_server(state, value, file_mtime_ms(options).value_or(now_ms()));
        done = true;
    });
}

// A log's key in the offsets: its path as text, bad bytes replaced, so a name that is not UTF-8
// finds its own offset again on the next call.
std::string log_key(const fs::path& log) { return decode_lossy(platform::path_to_utf8(log)); }

void scan_log(ServerRecentState& state, const fs::path& log) {
    // The log is one of the game's files: opened without blocking, regular files only. Its length
    // is what was measured at the open.
    auto file = common::ForeignFile::open(log, std::numeric_limits<std::uint64_t>::max() / 2);
    if (!file) return;
    const std::uint64_t length = file->size();
    const std::string key = log_key(log);
    auto known = state.log_offsets.find(key);
    const std::uint64_t offset = known == state.log_offsets.end() ? 0 : known->second;
    std::uint64_t start = offset;
    if (offset > length) start = length > RecentsLogWindow ? length - RecentsLogWindow : 0;
    else if (offset == 0 && length > RecentsLogWindow) start = length - RecentsLogWindow;
    // A log that grew by more than the window since it was last read is read as a new one: its
    // last window only, so one call never holds more than that.
    if (length - start > RecentsLogWindow) start = length - RecentsLogWindow;
    if (start == length) return;

    // Bytes appended while reading are left for the next call, so exactly up to the measured length.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(length - start));
    auto read = file->read_chunks([&](std::string_view piece) { bytes.append(piece); }, start, length - start);
    if (!read) return;
    const std::string text = decode_lossy(bytes);
    const std::int64_t base = file_mtime_ms(log).value_or(now_ms());
    std::int64_t n = 0;
    for_each_line(text, [&](std::string_view line) {
        if (auto address = connecting_address(line)) record_recent_server(state, *address, base + n++);
    });
    state.log_offsets[key] = length;
}

void scan_logs(ServerRecentState& state, const fs::path& logs) {
    std::error_code ec;
    fs::directory_iterator it(logs, ec);
    if (ec) return;
    std::vector<std::pair<std::int64_t, fs::path>> found;
    bool whole = true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            whole = false;
            break;
        }
        const fs::path& path = it->path();
        // The reader refuses what is not a regular file (a FIFO would never answer).
        if (path.extension() != ".log") continue;
        found.emplace_back(file_mtime_ms(path).value_or(0), path);
    }
    if (found.size() > RecentLogFilesMax) {
        // The game writes latest.log, so it is always among those read, whatever its time says
        // (a clock set back, a copied folder of newer logs): it competes for no place.
        auto latest = std::find_if(found.begin(), found.end(),
                                   [](const auto& entry) { return entry.second.filename() == "latest.log"; });
        if (latest != found.end())
            std::iter_swap(found.begin(), latest);
        const auto others = found.begin() + (latest != found.end() ? 1 : 0);
        auto cut = found.begin() + static_cast<std::ptrdiff_t>(RecentLogFilesMax);
        std::nth_element(others, cut, found.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        found.erase(cut, found.end());
    }
    std::set<std::string> kept;
    for (const auto& [mtime, path] : found) {
        scan_log(state, path);
        kept.insert(log_key(path));
    }
    // Offsets of logs that are gone (or among the older ones past the bound) go, so the state
    // holds at most RecentLogFilesMax of them. A listing cut short by an error keeps them all.
    if (whole) std::erase_if(state.log_offsets, [&](const auto& entry) { return !kept.contains(entry.first); });
}

// Reads the state with the file's rules: unknown keys ignored, a listed field key twice makes the
// whole file invalid, a repeated map key keeps its last value, every entry strictly typed. A SAX
// walk sees the repeated keys that a parsed value would have merged.
class StateReader : public nlohmann::json_sax<json::Value> {
public:
    ServerRecentState state;
    bool valid = true;

    bool null() override { return scalar(Kind::Other); }
    bool boolean(bool) override { return scalar(Kind::Other); }
    bool number_integer(number_integer_t v) override {
        m_int = v;
        return scalar(Kind::Signed);
    }
    bool number_unsigned(number_unsigned_t v) override {
        m_uint = v;
        return scalar(Kind::Unsigned);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
    bool string(string_t& v) override {
        m_string = v;
        return scalar(Kind::String);
    }
    bool binary(binary_t&) override { return scalar(Kind::Other); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        Frame& f = m_stack.back();
        f.key = k;
        if (f.role == Role::Root && (k == "servers" || k == "log_offsets")) {
            bool& seen = k == "servers" ? f.seen_a : f.seen_b;
            if (seen) return invalid();
            seen = true;
        } else if (f.role == Role::Server && (k == "address" || k == "last_played_ms")) {
            bool& seen = k == "address" ? f.seen_a : f.seen_b;
            if (seen) return invalid();
            seen = true;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return invalid();
    }

private:
    enum class Kind { Signed, Unsigned, String, Other };
    enum class Role { Root, Servers, Server, Offsets, Ignored };
    struct Frame {
        Role role;
        std::string key;
        bool seen_a = false, seen_b = false;
        ServerRecent server;
    };

    bool invalid() {
        valid = false;
        return false;
    }

    // The role of the value that starts now, from its parent and key.
    std::optional<Role> child_role(bool object) {
        if (m_stack.empty()) return object ? std::optional(Role::Root) : std::nullopt;
        Frame& f = m_stack.back();
        switch (f.role) {
        case Role::Root:
            if (f.key == "servers") return object ? std::optional(Role::Servers) : std::nullopt;
            if (f.key == "log_offsets") return object ? std::optional(Role::Offsets) : std::nullopt;
            return Role::Ignored;
        case Role::Servers: return object ? std::optional(Role::Server) : std::nullopt;
        case Role::Server:
            if (f.key == "address" || f.key == "last_played_ms") return std::nullopt;
            return Role::Ignored;
        case Role::Offsets: return std::nullopt;
        case Role::Ignored: return Role::Ignored;
        }
        return std::nullopt;
    }

    bool open(bool object) {
        // The state the launcher writes nests three levels deep; a file nested deeper is not one of
        // its own and stops here, before each level costs a frame.
        if (m_stack.size() >= MaxDepth) return invalid();
        auto role = child_role(object);
        if (!role) return invalid();
        m_stack.push_back(Frame{*role, {}});
        return true;
    }

    bool close() {
        Frame f = std::move(m_stack.back());
        m_stack.pop_back();
        if (f.role == Role::Server) {
            if (!f.seen_a || !f.seen_b) return invalid();
            state.servers[m_stack.back().key] = std::move(f.server);
        }
        return true;
    }

    bool scalar(Kind kind) {
        if (m_stack.empty()) return invalid();
        Frame& f = m_stack.back();
        switch (f.role) {
        case Role::Root: // "servers" or "log_offsets" given as a plain value
            if (f.key == "servers" || f.key == "log_offsets") return invalid();
            return true;
        case Role::Servers: return invalid();
        case Role::Server:
            if (f.key == "address") {
                if (kind != Kind::String) return invalid();
                f.server.address = m_string;
            } else if (f.key == "last_played_ms") {
                if (kind == Kind::Signed) f.server.last_played_ms = m_int;
                else if (kind == Kind::Unsigned && m_uint <= static_cast<std::uint64_t>(INT64_MAX))
                    f.server.last_played_ms = static_cast<std::int64_t>(m_uint);
                else return invalid();
            }
            return true;
        case Role::Offsets:
            if (kind == Kind::Unsigned) state.log_offsets[f.key] = m_uint;
            else if (kind == Kind::Signed && m_int >= 0) state.log_offsets[f.key] = static_cast<std::uint64_t>(m_int);
            else return invalid();
            return true;
        case Role::Ignored: return true;
        }
        return true;
    }

    static constexpr std::size_t MaxDepth = 32;
    std::vector<Frame> m_stack;
    std::int64_t m_int = 0;
    std::uint64_t m_uint = 0;
    std::string m_string;
};

} // namespace

std::string recent_server_key(std::string_view address) {
    auto parsed = parse_server_address(clean_server_address(address));
    return fmt::format("{}:{}", common::unicode_lower(trim_space(parsed.host)), parsed.port);
}

void record_recent_server(ServerRecentState& state, std::string_view address, std::int64_t time_ms) {
    std::string cleaned = clean_server_address(address);
    if (cleaned.empty() || cleaned.size() > RecentAddressMaxBytes) return;
    if (ascii_iequals(cleaned, "localhost") || ascii_iequals(cleaned, "localhost:25565")) return;
    std::string key = recent_server_key(cleaned);
    auto it = state.servers.find(key);
    if (it != state.servers.end() && it->second.last_played_ms > time_ms) return;
    state.servers[key] = ServerRecent{std::move(cleaned), time_ms};
}

std::string write_recents_state(const ServerRecentState& state) {
    // Each map is written as an unordered value (its keys kept sorted as they are inserted), so the
    // write costs a sorted walk, not an ordered document's search per member; the two maps are put
    // into the object in the file's order by hand.
    json::Value servers = json::Value::object();
    auto& server_map = servers.get_ref<json::Value::object_t&>();
    for (const auto& [key, s] : state.servers) {
        // Inserted at the end of the sorted map: the keys arrive in order.
        auto& entry = server_map.emplace_hint(server_map.end(), key, json::Value::object())->second;
        entry["address"] = s.address;
        entry["last_played_ms"] = s.last_played_ms;
    }
    json::Value offsets = json::Value::object();
    auto& offset_map = offsets.get_ref<json::Value::object_t&>();
    for (const auto& [path, offset] : state.log_offsets) offset_map.emplace_hint(offset_map.end(), path, offset);
    return fmt::format(R"({{"servers":{},"log_offsets":{}}})", json::write_compact(servers), json::write_compact(offsets));
}

void bound_recent_servers(ServerRecentState& state) {
    if (state.servers.size() <= RecentServersMax) return;
    std::vector<std::pair<std::int64_t, std::string>> by_time;
    by_time.reserve(state.servers.size());
    for (const auto& [key, s] : state.servers) by_time.emplace_back(s.last_played_ms, key);
    auto cut = by_time.begin() + static_cast<std::ptrdiff_t>(RecentServersMax);
    std::nth_element(by_time.begin(), cut, by_time.end(), [](const auto& a, const auto& b) { return a > b; });
    for (auto it = cut; it != by_time.end(); ++it) state.servers.erase(it->second);
}

std::optional<ServerRecentState> read_recents_state(std::string_view text) {
    if (!common::is_valid_utf8(text)) return std::nullopt;
    StateReader reader;
    bool ok = json::Value::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true, false);
    if (!ok || !reader.valid) return std::nullopt;
    return std::move(reader.state);
}

std::map<std::string, ServerRecent> update_recent_servers(const fs::path& app_dir, const fs::path& game_dir) {
    const fs::path state_path = app_dir / std::string(RecentsStateFile);
    // One call at a time per state file: the whole load, scan and store is one read-modify-write.
    auto lock = common::lock_path(state_path);
    std::string stored;
    ServerRecentState state;
    if (auto text = common::read_file(state_path, RecentsStateCap)) {
        stored = std::move(*text);
        if (auto parsed = read_recents_state(stored)) state = std::move(*parsed);
    }
    scan_options(state, game_dir / "options.txt");
    scan_logs(state, game_dir / "logs");
    bound_recent_servers(state);
    std::string bytes = write_recents_state(state);
    // Log paths full of characters that JSON escapes six times their length could still pass the
    // cap: the offsets go then (each log is read once more, its last window), never the file's
    // readability.
    if (bytes.size() > RecentsStateCap) {
        state.log_offsets.clear();
        bytes = write_recents_state(state);
    }
    if (bytes != stored) {
        std::error_code ec;
        fs::create_directories(app_dir, ec);
        (void)common::write_file_atomic(state_path, bytes);
    }
    return std::move(state.servers);
}

std::map<std::string, ServerRecent> update_recent_servers() {
    return update_recent_servers(common::app_data_dir(), common::minecraft_dir());
}

std::optional<std::int64_t> file_mtime_ms(const fs::path& path) {
#ifdef _WIN32
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    if (ms < 0) return std::nullopt;
    return static_cast<std::int64_t>(ms);
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
#endif
}

std::int64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

} // namespace tolvex::servers
