// Linux token protection: libsodium's secretbox with a random 32-byte key per user. The key is kept
// in the Secret Service when a session bus answers (and the build has libsecret), else in
// "$XDG_CONFIG_HOME/TolvexLauncher/token.key" (mode 0600, folder 0700). A key file that already
// exists always wins, so a machine that once lacked a keyring keeps opening its tokens.
//
// Sealed form: one version byte (1), the 24-byte nonce, then the secretbox (MAC + cipher text).
#include "platform/secret_protector.hpp"
#include "platform/platform.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#ifdef TOLVEX_HAVE_LIBSECRET
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <thread>
#endif

namespace tolvex::platform {
namespace fs = std::filesystem;

namespace {

constexpr unsigned char SealVersion = 1;
using Key = std::string; // crypto_secretbox_KEYBYTES bytes

std::string errno_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::optional<fs::path> key_file_path() {
    fs::path base;
    if (auto xdg = platform::xdg_folder("XDG_CONFIG_HOME")) {
        base = *xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::nullopt;
        base = fs::path(home) / ".config";
    }
    return base / "TolvexLauncher" / "token.key";
}

enum class KeyRead { Found, Missing, Broken };

KeyRead read_key_file(const fs::path& path, Key& key, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return KeyRead::Missing;
        error = fmt::format("Cannot read the token key {}: {}", path.string(), errno_text(errno));
        return KeyRead::Broken;
    }
    char buf[crypto_secretbox_KEYBYTES + 1];
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof buf) break;
    }
    ::close(fd);
    if (got != crypto_secretbox_KEYBYTES) {
        error = fmt::format("The token key {} is damaged", path.string());
        return KeyRead::Broken;
    }
    key.assign(buf, got);
    sodium_memzero(buf, sizeof buf);
    return KeyRead::Found;
}

// Creates the key file with O_EXCL on a temporary name and links it into place, so two processes
// racing to create it end up sharing whichever key landed first.
bool write_key_file(const fs::path& path, const Key& key, std::string& error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        error = fmt::format("Cannot create {}: {} (os error {})", path.parent_path().string(), ec.message(), ec.value());
        return false;
    }
    ::chmod(path.parent_path().c_str(), 0700);
    fs::path tmp = path;
    tmp += fmt::format(".{}.tmp", ::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = fmt::format("Cannot write the token key: {}", errno_text(errno));
        return false;
    }
    const char* p = key.data();
    std::size_t left = key.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            error = fmt::format("Cannot write the token key: {}", errno_text(err));
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        error = fmt::format("Cannot write the token key: {}", errno_text(err));
        return false;
    }
    // link() fails with EEXIST when another process created the key meanwhile; theirs wins.
    int rc = ::link(tmp.c_str(), path.c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0 && err != EEXIST) {
        error = fmt::format("Cannot write the token key: {}", errno_text(err));
        return false;
    }
    return true;
}

#ifdef TOLVEX_HAVE_LIBSECRET
// Whether a session bus accepts connections. Only plain socket addresses are tried; without one
// GLib would fall back to autolaunching a bus, which can spawn processes or wait.
bool session_bus_answers() {
    std::string address;
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) {
        address = a;
    } else if (auto rt = platform::xdg_folder("XDG_RUNTIME_DIR")) {
        address = fmt::format("unix:path={}/bus", rt->string());
    } else {
        return false;
    }
    std::string first = address.substr(0, address.find(';'));
    if (!first.starts_with("unix:")) return false;
    std::string path;
    bool abstract = false;
    std::string rest = first.substr(5);
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t comma = rest.find(',', pos);
        std::string kv = rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (kv.starts_with("path=")) path = kv.substr(5);
        else if (kv.starts_with("abstract=")) path = kv.substr(9), abstract = true;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    if (path.empty() || path.size() + 2 > sizeof(sockaddr_un{}.sun_path)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t len;
    if (abstract) {
        addr.sun_path[0] = '\0';
        std::memcpy(addr.sun_path + 1, path.data(), path.size());
        len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    } else {
        std::memcpy(addr.sun_path, path.data(), path.size());
        len = static_cast<socklen_t>(sizeof addr);
    }
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "app.tolvex.TokenKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Cancels a libsecret call that has not finished within a few seconds (a keyring that never
// answers, or a prompt nobody sees), so protection never hangs the caller.
class Watchdog {
public:
    explicit Watchdog(GCancellable* c)
        : m_thread([c](std::stop_token st) {
              std::mutex m;
              std::condition_variable_any cv;
              std::unique_lock lock(m);
              if (!cv.wait_for(lock, st, std::chrono::seconds(5), [] { return false; }) && !st.stop_requested())
                  g_cancellable_cancel(c);
          }) {}

private:
    std::jthread m_thread;
};

enum class KeyringResult { Found, Missing, Failed };

KeyringResult keyring_lookup(Key& key) {
    GCancellable* cancel = g_cancellable_new();
    GError* error = nullptr;
    gchar* text = nullptr;
    {
        Watchdog dog(cancel);
        text = secret_password_lookup_sync(key_schema(), cancel, &error, "purpose", "token-key", nullptr);
    }
    g_object_unref(cancel);
    if (error) {
        g_error_free(error);
        return KeyringResult::Failed;
    }
    if (!text) return KeyringResult::Missing;
    std::string out(crypto_secretbox_KEYBYTES, '\0');
    std::size_t len = 0;
    bool good = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text, std::strlen(text),
                                  nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                len == crypto_secretbox_KEYBYTES;
    secret_password_free(text);
    if (!good) return KeyringResult::Failed;
    key = std::move(out);
    return KeyringResult::Found;
}

bool keyring_store(const Key& key) {
    std::string text(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    GCancellable* cancel = g_cancellable_new();
    GError* error = nullptr;
    gboolean stored;
    {
        Watchdog dog(cancel);
        stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Tolvex Launcher token key",
                                            text.c_str(), cancel, &error, "purpose", "token-key", nullptr);
    }
    g_object_unref(cancel);
    sodium_memzero(text.data(), text.size());
    if (error) g_error_free(error);
    return stored && !error;
}
#endif

class LinuxSecretProtector final : public SecretProtector {
public:
    std::expected<std::string, std::string> protect(std::string_view plain) override {
        std::string error;
        auto key = find_key(true, error);
        if (!key) return std::unexpected(error.empty() ? std::string("Cannot protect the token") : error);
        std::string out(1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
        auto* bytes = reinterpret_cast<unsigned char*>(out.data());
        bytes[0] = SealVersion;
        randombytes_buf(bytes + 1, crypto_secretbox_NONCEBYTES);
        if (crypto_secretbox_easy(bytes + 1 + crypto_secretbox_NONCEBYTES,
                                  reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), bytes + 1,
                                  reinterpret_cast<const unsigned char*>(key->data())) != 0)
            return std::unexpected(std::string("Cannot protect the token"));
        return out;
    }

    bool is_protected_form(std::string_view bytes) const override {
        constexpr std::size_t Overhead = 1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        return bytes.size() >= Overhead && static_cast<unsigned char>(bytes[0]) == SealVersion;
    }

    std::optional<std::string> unprotect(std::string_view sealed) override {
        constexpr std::size_t Overhead = 1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        if (sealed.size() < Overhead || static_cast<unsigned char>(sealed[0]) != SealVersion) return std::nullopt;
        std::string error;
        auto key = find_key(false, error);
        if (!key) return std::nullopt;
        std::string out(sealed.size() - Overhead, '\0');
        const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), in + 1 + crypto_secretbox_NONCEBYTES,
                                       sealed.size() - 1 - crypto_secretbox_NONCEBYTES, in + 1,
                                       reinterpret_cast<const unsigned char*>(key->data())) != 0)
            return std::nullopt;
        return out;
    }

private:
    // The user's key, read once per key location and kept in memory; `create` makes one when the
    // user has none yet.
    std::optional<Key> find_key(bool create, std::string& error) {
        if (sodium_init() < 0) {
            error = "Cannot start the cryptography library";
            return std::nullopt;
        }
        auto path = key_file_path();
        if (!path) {
            error = "No configuration folder for the token key";
            return std::nullopt;
        }
        std::lock_guard lock(m_mutex);
        if (auto it = m_keys.find(path->string()); it != m_keys.end()) {
            // A key file that was replaced or removed since it was read is read afresh.
            if (!it->second.file || same_file(*path, *it->second.file)) return it->second.key;
            m_keys.erase(it);
        }
        Key key;
        switch (read_key_file(*path, key, error)) {
        case KeyRead::Found: remember(*path, key, true); return key;
        case KeyRead::Broken: return std::nullopt; // never replace a key that tokens may depend on
        case KeyRead::Missing: break;
        }
#ifdef TOLVEX_HAVE_LIBSECRET
        if (!m_keyring_failed && session_bus_answers()) {
            KeyringResult found = keyring_lookup(key);
            // One silent keyring is enough to wait for in a session.
            if (found == KeyringResult::Failed) m_keyring_failed = true;
            switch (found) {
            case KeyringResult::Found: remember(*path, key, false); return key;
            case KeyringResult::Failed:
                // A keyring that does not answer must not stop sign-ins: the key file takes its
                // place from now on (an existing key file always wins).
                if (!create) return std::nullopt;
                break;
            case KeyringResult::Missing:
                if (!create) return std::nullopt;
                key.assign(crypto_secretbox_KEYBYTES, '\0');
                crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
                if (keyring_store(key)) {
                    remember(*path, key, false);
                    return key;
                }
                // The keyring refused the key; the key file below takes its place.
                break;
            }
        }
#endif
        if (!create) return std::nullopt;
        key.assign(crypto_secretbox_KEYBYTES, '\0');
        crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
        if (!write_key_file(*path, key, error)) return std::nullopt;
        // Read back: when another process won the race, its key is the one on disk.
        if (read_key_file(*path, key, error) != KeyRead::Found) return std::nullopt;
        remember(*path, key, true);
        return key;
    }

    struct FileId {
        dev_t dev;
        ino_t ino;
    };
    struct Cached {
        Key key;
        std::optional<FileId> file; // none for a key from the keyring
    };

    static std::optional<FileId> file_id(const fs::path& path) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return FileId{st.st_dev, st.st_ino};
    }
    static bool same_file(const fs::path& path, const FileId& id) {
        auto now = file_id(path);
        return now && now->dev == id.dev && now->ino == id.ino;
    }
    void remember(const fs::path& path, const Key& key, bool from_file) {
        m_keys[path.string()] = Cached{key, from_file ? file_id(path) : std::nullopt};
    }

    std::mutex m_mutex;
    std::map<std::string, Cached> m_keys;
    bool m_keyring_failed = false;
};

} // namespace

SecretProtector& system_secret_protector() {
    static LinuxSecretProtector protector;
    return protector;
}

} // namespace tolvex::platform
