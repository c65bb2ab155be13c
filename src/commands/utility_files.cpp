#include "commands/utility_files.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/utf8.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#ifndef _WIN32
#include <dirent.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvex::commands {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int err) { return common::os_error_text(std::error_code(err, std::generic_category())); }

#ifndef _WIN32
// Deletes everything inside the open folder `dir`; entries are looked at without following links.
Status clear_folder(int dir) {
    int fd = ::dup(dir);
    if (fd < 0) return fail(errno_text(errno));
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int err = errno;
        ::close(fd);
        return fail(errno_text(err));
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return fail(errno_text(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: if the entry was swapped for a link since the stat, the open fails rather
            // than descending into wherever the link points.
            int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return fail(errno_text(errno));
            Status cleared = clear_folder(sub);
            ::close(sub);
            if (!cleared) return cleared;
            if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(errno_text(errno));
        } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
            return fail(errno_text(errno));
        }
    }
    return ok();
}
#endif

// A path with a NUL byte cannot be given to the system whole: the system would read only the part
// before it and open another file than the one named. Such a path is refused as the system refuses
// an invalid argument.
Status check_no_nul(const fs::path& path) {
    if (path.native().find(fs::path::value_type{}) != fs::path::string_type::npos) return fail(errno_text(EINVAL));
    return ok();
}

// The `at` and `action` texts come from the page; a line feed in them would start a forged line of
// the log, so control characters are written as escapes (\n, \r, \t, else \u00XX).
std::string escape_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += fmt::format("\\u{:04X}", byte);
        }
    }
    return out;
}

} // namespace

Result<DiagnosticLogEntry> read_diagnostic_entry(const json::Value& value) {
    if (value.is_array()) {
        if (value.size() < 2)
            return fail(fmt::format("invalid length {}, expected struct DiagnosticLogEntry with 3 elements", value.size()));
        if (value.size() > 3) return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        if (value.size() == 2) {
            json::Value padded = value;
            padded.push_back(nullptr);
            return json::from_value<DiagnosticLogEntry>(padded);
        }
    }
    return json::from_value<DiagnosticLogEntry>(value);
}

std::string diagnostic_line(const DiagnosticLogEntry& entry) {
    std::string data = "{}";
    if (entry.data && !entry.data->is_null()) data = json::write_compact(*entry.data);
    return fmt::format("{} {} {}\n", escape_control(entry.at), escape_control(entry.action), data);
}

Status append_diagnostic(const DiagnosticLogEntry& entry) {
    fs::path logs = common::app_data_dir() / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    if (ec) return fail(common::os_error_text(ec));
    // The log holds every key the user typed: owner-only, like the game's output.
    return common::append_owner_only(logs / "latest.log", diagnostic_line(entry));
}

Result<std::string> read_text_file(const fs::path& path) {
    if (auto checked = check_no_nul(path); !checked) return fail(checked.error());
    auto bytes = common::read_file(path);
    if (!bytes) return fail(bytes.error().message);
    if (!common::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
    return std::move(*bytes);
}

Status write_text_file(const fs::path& path, const std::string& content) {
    if (auto checked = check_no_nul(path); !checked) return checked;
    // Write through a link to its target: replacing the link itself with a file would cut the
    // user's link. A dangling link's file is made where it points (failing when that folder is
    // missing).
    const fs::path target = common::write_target(path);
    struct stat st {};
    // Replacing by rename needs only the folder's permission; a file the user may not write stays
    // refused as an in-place write would refuse it.
    if (::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(target.c_str(), W_OK) != 0)
        return fail(errno_text(errno));
    // Writes of this program that were killed part-way left their temporary files here, in a
    // folder of the user's that no start-up sweep visits.
    (void)common::sweep_stale_temps_beside(target);
    return common::write_file_keeping(target, content);
}

Status reset_launcher(const std::function<bool()>& has_running_instances) {
    if (has_running_instances()) return fail("Stop all running Minecraft instances before resetting.");
    fs::path dir = common::app_data_dir();
    auto delete_failed = [&](const std::string& why) { return fail(fmt::format("Could not delete {}: {}", dir.string(), why)); };
#ifdef _WIN32
    // A link or junction, in the folder's place or anywhere in it, goes as the entry it is; what it
    // points to is left alone.
    if (auto e = common::remove_tree(dir)) return delete_failed(common::os_error_text(e));
    return ok();
#else
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return ok(); // nothing to delete
    if (!S_ISDIR(st.st_mode)) {
        // A link (or a stray file) in the folder's place: remove it, never what it points to.
        if (::unlink(dir.c_str()) != 0 && errno != ENOENT) return delete_failed(errno_text(errno));
        return ok();
    }
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return delete_failed(errno_text(errno));
    Status cleared = clear_folder(fd);
    ::close(fd);
    if (!cleared) return delete_failed(cleared.error());
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return delete_failed(errno_text(errno));
    return ok();
#endif
}

} // namespace tolvex::commands
