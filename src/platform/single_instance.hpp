#pragma once
// One running launcher per user: a lock file held for the life of the first instance and a local
// socket beside it. A second start finds the lock taken, hands its arguments and working directory
// to the first instance over the socket and ends; the first instance brings its window back.
#include "core/common/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::platform {

struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstance {
public:
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The folder of the lock and socket: $XDG_RUNTIME_DIR, else a private folder in /tmp per user.
    // Unused on Windows, whose mutex and pipe live in the system's namespaces.
    [[nodiscard]] static std::filesystem::path runtime_folder();

    // Takes the lock for `identifier`. Answers the guard when this process is the first instance;
    // nothing when another instance holds it (after handing `args` and `cwd` to it, best effort).
    // Fails only when the lock or socket cannot be set up at all.
    [[nodiscard]] static Result<std::optional<std::unique_ptr<SingleInstance>>> acquire(
        const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd);

#ifdef _WIN32
    // Windows: a named mutex in the session's namespace marks the first instance, and a named pipe
    // that only this user may open carries the second start's message. This event is signalled
    // while a second start is waiting; the GUI thread waits for it among its messages.
    [[nodiscard]] void* wait_handle() const;
#else
    // The listening socket, to watch for readability on the GUI thread.
    [[nodiscard]] int listen_fd() const { return m_listen_fd; }
#endif
    // Accepts one waiting second start and reads its message (bounded wait); nothing on failure.
    [[nodiscard]] std::optional<SecondStart> accept_one();

private:
    SingleInstance() = default;
#ifdef _WIN32
    struct Native;
    std::unique_ptr<Native> m_native;
#else
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    std::filesystem::path m_socket_path;
#endif
};

} // namespace tolvex::platform
