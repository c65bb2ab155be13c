#pragma once
// Helpers of the quick-join tests: a small NBT writer for crafted files, the independent peers
// (prismarine-nbt and a real status server from Node, Java's own stream classes) and fixtures.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::servers::test {

// Builds NBT bytes tag by tag, big-endian, strings written as given (already modified UTF-8).
class NbtBuilder {
public:
    NbtBuilder& tag(std::uint8_t type, std::string_view name) {
        m_out.push_back(static_cast<char>(type));
        return raw_string(name);
    }
    NbtBuilder& byte(std::int8_t v) { return be(static_cast<std::uint8_t>(v), 1); }
    NbtBuilder& i16(std::int16_t v) { return be(static_cast<std::uint16_t>(v), 2); }
    NbtBuilder& i32(std::int32_t v) { return be(static_cast<std::uint32_t>(v), 4); }
    NbtBuilder& i64(std::int64_t v) { return be(static_cast<std::uint64_t>(v), 8); }
    NbtBuilder& raw_string(std::string_view s) {
        be(s.size(), 2);
        m_out.append(s);
        return *this;
    }
    NbtBuilder& end() { return byte(0); }
    NbtBuilder& raw(std::string_view bytes) {
        m_out.append(bytes);
        return *this;
    }
    // Named tags with their values.
    NbtBuilder& str(std::string_view name, std::string_view v) { return tag(8, name).raw_string(v); }
    NbtBuilder& compound(std::string_view name) { return tag(10, name); }
    NbtBuilder& root() { return tag(10, ""); }

    [[nodiscard]] const std::string& bytes() const { return m_out; }

private:
    NbtBuilder& be(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) m_out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string m_out;
};

// The folder of the Node peers (tests/servers/node) and whether its packages are installed.
[[nodiscard]] std::filesystem::path node_peer_dir();
[[nodiscard]] bool node_peers_installed();

// Runs `node nbt_peer.js ARGS` and answers its standard output, or nothing when it failed.
[[nodiscard]] std::optional<std::string> run_nbt_peer(const std::string& args);

// Writes a world folder `saves/<folder>` with a gzip level.dat built from `data` (the payload of
// the compound Data without its End).
void write_world(const std::filesystem::path& saves, const std::string& folder, const std::string& data_tags);

// Quotes a path for a shell command line.
[[nodiscard]] std::string shell_quote(const std::string& s);

} // namespace tolvex::servers::test

namespace tolvex::test {
class Sandbox;
}

namespace tolvex::servers::test {

// A free UDP (or TCP) port on 127.0.0.1 at the time of asking.
[[nodiscard]] int free_loopback_port(bool udp);

// Points the SRV resolver of the settings at a loopback port where nothing answers, so that a ping
// whose port happens to be 25565 still never asks a resolver outside 127.0.0.0/8.
void use_silent_resolver(tolvex::test::Sandbox& sandbox);

// Debian's dnsmasq as a real resolver on 127.0.0.1 and a high port, answering only its --srv-host
// records (no upstream, no hosts file, no system configuration). Stopped by its pid when destroyed.
class Dnsmasq {
public:
    // `srv_hosts` are --srv-host values such as "_minecraft._tcp.srv.test,target.test,25599".
    Dnsmasq(const std::filesystem::path& dir, const std::vector<std::string>& srv_hosts);
    ~Dnsmasq();
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;

    [[nodiscard]] bool running() const { return m_pid > 0 && m_ready; }
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const std::string& why_not() const { return m_why; }

private:
    int m_pid = -1;
    int m_port = 0;
    bool m_ready = false;
    std::string m_why;
};

} // namespace tolvex::servers::test

namespace tolvex::servers::test {

// A program started for a test with its standard output in a pipe; ended by its pid when destroyed.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    [[nodiscard]] bool started() const { return m_pid > 0; }
    // The next line of its output within `limit`, or nothing.
    [[nodiscard]] std::optional<std::string> line(std::chrono::milliseconds limit);

private:
    int m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

} // namespace tolvex::servers::test

namespace tolvex::servers::test {

// What the system reports of the files in some folders (inotify): each open of a file (folders in
// them are left out), and each file moved into place (a rename over it). The kernel queues an event within
// the call that caused it, so what a call did is all there once it returns.
class FileEvents {
public:
    FileEvents();
    ~FileEvents();
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;
    // False where the files' events cannot be watched (the Windows run): watch() then does nothing
    // and take() is always empty, so a case checks the events only where this is true.
    [[nodiscard]] static bool supported();
    void watch(const std::filesystem::path& folder);
    // The events since the last call, in order: "open {folder name}/{file name}" or
    // "moved {folder name}/{file name}".
    [[nodiscard]] std::vector<std::string> take();

private:
    int m_fd = -1;
    std::vector<std::pair<int, std::string>> m_folders; // watch descriptor, folder name
};

} // namespace tolvex::servers::test
