/*
 * Asks a game server for its status over TCP and turns the JSON reply into an icon and a version
 * text. resolve_and_ping_server applies the SRV lookup, then ping_server_status resolves the host,
 * tries its addresses in turn, sends the request and reads the framed reply through Connection,
 * and read_status_json picks out the fields. One Deadline, an absolute time point, is handed
 * through resolving, connecting, sending and receiving, so these steps share a single time budget.
 * Failures travel up as texts until resolve_and_ping_server reduces them to an empty optional.
 */
#include "core/servers/ping.hpp"

#include "core/common/json.hpp"
#include "core/servers/dns.hpp"
#include "core/servers/version_names.hpp"

#include <fmt/format.h>

#include "platform/sockets.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#ifdef _WIN32
#include <atomic>
#include <future>
#include <thread>
#endif

namespace tolvex::servers {
namespace {

using Clock = std::chrono::steady_clock;

// Writes seven bits per byte, lowest group first, with the top bit set while more follow: 300
// gives AC 02 (0x2C with the top bit, then 2). The do-while makes 0 still produce one byte.
void append_varint(std::string& out, std::uint32_t v) {
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v != 0) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v != 0);
}

// Milliseconds left before the deadline, for poll(); 0 when it has passed.
int remaining_ms(Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Less than a whole millisecond left also counts as passed. The cap of 60,000 keeps the value
    // inside an int, so a caller with a later deadline has to ask again.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

std::unexpected<std::string> timed_out() { return fail("Timed out"); }

// Owns its descriptor and closes it on destruction. Ownership moves by swapping fd, as
// ping_server_status does; a plain copy would close the same descriptor twice.
struct Socket {
    int fd = -1;
    ~Socket() { platform::close_socket(fd); }
};

#ifdef _WIN32
// The system resolver with the deadline: the lookup runs on a thread of its own, which is left to
// finish by itself when time runs out (its small result is then freed by that thread), so the ping
// never waits past the deadline.
Result<addrinfo*> resolve(const std::string& host, std::uint16_t port, Deadline deadline) {
    // Whichever side comes second to `claimed` frees a list the other side did not take: the
    // thread when the ping gave up first, the ping when the thread had already finished.
    struct Lookup {
        std::promise<std::pair<int, addrinfo*>> done;
        std::atomic<bool> claimed{false};
    };
    auto lookup = std::make_shared<Lookup>();
    auto answer = lookup->done.get_future();
    // The captures are copies, and the shared pointer keeps the promise alive, because this
    // detached thread may outlast the call that started it.
    std::thread([lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        lookup->done.set_value({rc, list});
        if (lookup->claimed.exchange(true) && list) ::freeaddrinfo(list);
    }).detach();
    if (answer.wait_until(deadline) != std::future_status::ready) {
        if (lookup->claimed.exchange(true)) {
            auto [rc, list] = answer.get();
            if (rc == 0 && list) ::freeaddrinfo(list);
        }
        return timed_out();
    }
    // `claimed` is left untouched on this path, so the thread finds it false and does not free the
    // list, which now belongs to the caller.
    auto [rc, list] = answer.get();
    if (rc != 0) return fail(fmt::format("Name resolution failed: {}", platform::socket_error_text(rc)));
    return list;
}
#else

// The system resolver with the deadline: glibc's asynchronous lookup, cancelled when time runs out.
// A request the resolver cannot cancel any more is left to finish on its own; its small record is
// then not freed, which is the price of never waiting past the deadline.
Result<addrinfo*> resolve(const std::string& host, std::uint16_t port, Deadline deadline) {
    // The control block holds pointers into the strings and hints beside it, so the record must
    // stay at one address while the lookup runs. That is why it lives on the heap and can be
    // released to outlive this call.
    struct Request {
        std::string host, service;
        addrinfo hints{};
        gaicb cb{};
    };
    auto req = std::make_unique<Request>();
    req->host = host;
    req->service = std::to_string(port);
    req->hints.ai_family = AF_UNSPEC;
    req->hints.ai_socktype = SOCK_STREAM;
    req->cb.ar_name = req->host.c_str();
    req->cb.ar_service = req->service.c_str();
    req->cb.ar_request = &req->hints;
    gaicb* list[1] = {&req->cb};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) return fail("Name resolution failed");
    for (;;) {
        int rc = ::gai_error(&req->cb);
        if (rc == 0) return req->cb.ar_result;
        if (rc != EAI_INPROGRESS) return fail(fmt::format("Name resolution failed: {}", ::gai_strerror(rc)));
        int left = remaining_ms(deadline);
        if (left == 0) {
            // A request that is still running keeps its record, since the resolver will write to
            // it later. If the lookup finished just before the cancel, its list has no other owner
            // and is freed here.
            if (::gai_cancel(&req->cb) != EAI_CANCELED && ::gai_error(&req->cb) == EAI_INPROGRESS) {
                (void)req.release();
            } else if (req->cb.ar_result) {
                ::freeaddrinfo(req->cb.ar_result);
            }
            return timed_out();
        }
        // Splits the milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500,000,000
        // ns. An early wake-up does no harm, because the loop checks the state and the deadline
        // again.
        timespec ts{left / 1000, (left % 1000) * 1'000'000L};
        const gaicb* wait[1] = {&req->cb};
        ::gai_suspend(wait, 1, &ts);
    }
}
#endif

Status connect_one(Socket& s, const addrinfo* ai, Deadline deadline) {
    s.fd = platform::open_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol, true);
    if (s.fd < 0) return fail(platform::socket_error_text(platform::last_socket_error()));
    if (::connect(s.fd, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return ok();
    // A would-block code means the connection is still being set up; other codes are final for
    // this address.
    if (int code = platform::last_socket_error(); !platform::socket_would_block(code))
        return fail(platform::socket_error_text(code));
    int ready = platform::poll_socket(s.fd, POLLOUT, remaining_ms(deadline));
    if (ready == 0) return timed_out();
    if (ready < 0) return fail(platform::socket_error_text(platform::last_socket_error()));
    // The socket becomes writable when the connection fails as well as when it succeeds, so only
    // SO_ERROR tells the two apart.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    if (err != 0) return fail(platform::socket_error_text(err));
    return ok();
}

// Reads from the connection under the deadline. Bytes are buffered, which changes nothing on the
// wire: the server sends one response and the connection is closed after it.
class Connection {
public:
    Connection(int fd, Deadline deadline) : m_fd(fd), m_deadline(deadline) {}

    // Sends first and waits only when the socket takes nothing. A partial send drops the accepted
    // bytes from the front and goes on with the rest.
    Status write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a connection closed by the peer come back as an error code
            // instead of a signal that would end the process.
            ssize_t n = ::send(m_fd, bytes.data(), static_cast<int>(bytes.size()), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (int code = platform::last_socket_error(); n < 0 && !platform::socket_would_block(code))
                return fail(platform::socket_error_text(code));
            if (auto s = wait(POLLOUT); !s) return s;
        }
        return ok();
    }

    Result<std::uint8_t> byte() {
        if (m_pos == m_len)
            if (auto s = fill(); !s) return fail(s.error());
        return static_cast<std::uint8_t>(m_buffer[m_pos++]);
    }

    // Copies what is buffered and refills until `count` bytes are delivered. On failure `out` may
    // already be partly written.
    Status exact(char* out, std::size_t count) {
        while (count > 0) {
            if (m_pos == m_len)
                if (auto s = fill(); !s) return s;
            std::size_t take = std::min(count, m_len - m_pos);
            std::memcpy(out, m_buffer.data() + m_pos, take);
            m_pos += take;
            out += take;
            count -= take;
        }
        return ok();
    }

private:
    Status wait(short events) {
        int left = remaining_ms(m_deadline);
        if (left == 0) return timed_out();
        int ready = platform::poll_socket(m_fd, events, left);
        if (ready < 0) return fail(platform::socket_error_text(platform::last_socket_error()));
        // An interrupted or spurious wake-up looks again; the deadline ends the loop.
        return ok();
    }

    // Overwrites the buffer from its start, so it may be called only once all buffered bytes are
    // consumed (m_pos == m_len), as byte() and exact() do.
    Status fill() {
        for (;;) {
            ssize_t n = ::recv(m_fd, m_buffer.data(), static_cast<int>(m_buffer.size()), 0);
            if (n > 0) {
                m_pos = 0;
                m_len = static_cast<std::size_t>(n);
                return ok();
            }
            if (n == 0) return fail("unexpected end of data");
            if (int code = platform::last_socket_error(); !platform::socket_would_block(code))
                return fail(platform::socket_error_text(code));
            if (auto s = wait(POLLIN); !s) return s;
        }
    }

    // Borrowed, not owned: the Socket holding it must outlive the connection.
    int m_fd;
    Deadline m_deadline;
    std::array<char, 16 * 1024> m_buffer{};
    // The unread bytes are those from m_pos up to m_len. Both start at 0, so the first read goes
    // to the socket.
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

// The reverse of append_varint: AC 02 gives 0x2C + (2 << 7) = 300. At most five bytes are taken,
// at shifts 0 to 28; if the fifth still has its top bit set, the shift reaches 35 and the read
// fails.
Result<std::uint32_t> read_varint(Connection& c) {
    std::uint32_t value = 0;
    unsigned shift = 0;
    for (;;) {
        auto b = c.byte();
        if (!b) return fail(b.error());
        if (shift < 32) value |= static_cast<std::uint32_t>(*b & 0x7F) << shift;
        if (!(*b & 0x80)) return value;
        shift += 7;
        if (shift > 34) return fail("VarInt too large");
    }
}

} // namespace

// Builds two length-prefixed packets sent as one block. For a host of 3 bytes the first body is 1
// + 1 + 1 + 3 + 2 + 1 = 9 bytes, so the output starts with 09 and is 12 bytes long.
std::string build_status_request(std::string_view host, std::uint16_t port) {
    std::string body;
    body.push_back('\x00');
    append_varint(body, 47);
    append_varint(body, static_cast<std::uint32_t>(host.size()));
    body.append(host);
    // The port goes high byte first: 25565 (0x63DD) is written as 63 DD.
    body.push_back(static_cast<char>(port >> 8));
    body.push_back(static_cast<char>(port & 0xFF));
    append_varint(body, 1);
    std::string out;
    append_varint(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    // The second packet has length 1 and id 0. The explicit count of 2 is needed because the text
    // contains a zero byte, where a plain C string would end.
    out.append("\x01\x00", 2);
    return out;
}

// Only malformed JSON is a failure. Fields that are absent or of another type are left empty, and
// the icon is read before the version so that a reply without a version still yields it.
Result<ServerPingResult> read_status_json(std::string_view text) {
    // Duplicate keys are taken as the later value, the way a general JSON reader does.
    json::detail::TextReader reader(text);
    json::Value doc;
    if (!reader.parse_value(doc, false) || !reader.end_document()) return fail(reader.error_text());
    ServerPingResult out;
    if (!doc.is_object()) return out;
    if (auto it = doc.find("favicon"); it != doc.end() && it->is_string()) out.icon = it->get<std::string>();
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_object()) return out;
    std::optional<std::string> from_name;
    if (auto it = version->find("name"); it != version->end() && it->is_string())
        from_name = clean_version_name(it->get_ref<const std::string&>());
    std::optional<std::string> from_protocol;
    // Signed and unsigned numbers are handled apart so that an unsigned value above INT64_MAX is
    // ignored rather than turned negative by the cast.
    if (auto it = version->find("protocol"); it != version->end()) {
        if (it->is_number_integer() && !it->is_number_unsigned()) from_protocol = protocol_version_name(it->get<std::int64_t>());
        else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            from_protocol = protocol_version_name(static_cast<std::int64_t>(it->get<std::uint64_t>()));
    }
    // The server's own version name wins; the protocol number decides only when no name was
    // obtained.
    out.version = from_name ? from_name : from_protocol;
    return out;
}

Result<ServerPingResult> ping_server_status(std::string_view host, std::uint16_t port, Deadline deadline) {
    auto addresses = resolve(std::string(host), port, deadline);
    if (!addresses) return fail(addresses.error());
    // Frees the address list on every return below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(*addresses, &::freeaddrinfo);
    Socket s;
    std::string last_error = "No address";
    bool connected = false;
    for (const addrinfo* ai = owned.get(); ai; ai = ai->ai_next) {
        Socket attempt;
        auto r = connect_one(attempt, ai, deadline);
        if (r) {
            // Leaves -1 in `attempt`, so its destructor does not close the connection just made. A
            // failed attempt closes its own socket at the end of the pass.
            std::swap(s.fd, attempt.fd);
            connected = true;
            break;
        }
        // If no address can be reached, the caller sees the failure of the last one tried; "No
        // address" remains only for an empty list.
        last_error = r.error();
        if (remaining_ms(deadline) == 0) return timed_out();
    }
    if (!connected) return fail(last_error);

    Connection c(s.fd, deadline);
    if (auto w = c.write_all(build_status_request(host, port)); !w) return fail(w.error());
    for (int i = 0; i < 2; ++i) // the packet length and the packet id, neither of them used
        if (auto v = read_varint(c); !v) return fail(v.error());
    // The byte length of the JSON text, which comes after the two skipped numbers.
    auto length = read_varint(c);
    if (!length) return fail(length.error());
    if (*length > MaxStatusJsonBytes) return fail("Response too large");
    // Allocated only now that the announced length has been checked.
    std::string body(*length, '\0');
    if (auto r = c.exact(body.data(), body.size()); !r) return fail(r.error());
    auto result = read_status_json(body);
    // Connection looks at the clock only when it has to wait, so a reply whose data was always
    // ready could end late; this check still reports that as a timeout.
    if (Clock::now() > deadline) return timed_out();
    return result;
}

std::optional<ServerPingResult> resolve_and_ping_server(std::string_view host, std::uint16_t port,
                                                        std::chrono::milliseconds limit) {
    std::string target_host(host);
    std::uint16_t target_port = port;
    // A found SRV record replaces both host and port, and the request then carries the record's
    // host instead of the one passed in.
    if (auto srv = srv_lookup(host, port)) {
        target_host = std::move(srv->host);
        target_port = srv->port;
    }
    // The limit starts counting here, so time spent in the SRV lookup is not part of it.
    auto result = ping_server_status(target_host, target_port, Clock::now() + limit);
    if (!result) return std::nullopt;
    return std::move(*result);
}

} // namespace tolvex::servers
