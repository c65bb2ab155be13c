#include "core/servers/servers_file.hpp"

#include "core/common/files.hpp"
#include "core/common/path_lock.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

namespace tolvex::servers {
namespace fs = std::filesystem;

namespace {

enum class Failure { Read, Decode };

struct Decoded {
    ServersDat dat;
    std::string bytes; // the file as read
};

// The file read and decoded, or the failure's text and whether it was the read that failed.
std::expected<Decoded, std::pair<Failure, std::string>> read_decoded(const fs::path& file) {
    auto bytes = common::read_foreign_file(file, common::ForeignNbtCap);
    if (!bytes) return std::unexpected(std::pair{Failure::Read, std::move(bytes.error().message)});
    auto plain = gunzip_if_compressed(*bytes);
    if (!plain) return std::unexpected(std::pair{Failure::Decode, std::move(plain.error())});
    auto dat = parse_servers_dat(*plain);
    if (!dat) return std::unexpected(std::pair{Failure::Decode, fmt::format("servers.dat NBT error: {}", dat.error())});
    return Decoded{std::move(*dat), std::move(*bytes)};
}

} // namespace

fs::path servers_dat_copy(const fs::path& servers_dat) {
    fs::path copy = servers_dat;
    copy += ".bak";
    return copy;
}

Result<ServersDat> read_servers_dat_file(const fs::path& servers_dat, LockHeld held) {
    auto read = read_decoded(servers_dat);
    if (read) return std::move(read->dat);
    if (read.error().first == Failure::Read) return fail(std::move(read.error().second));
    // The copy is read first, without the lock: a file that does not decode and has no copy that
    // does (a file broken some other way) costs no lock on every call of the list.
    if (!read_decoded(servers_dat_copy(servers_dat))) return fail(std::move(read.error().second));
    const fs::path target = common::write_target(servers_dat);
    std::optional<common::ProcessLock> lock;
    if (held == LockHeld::No) {
        auto acquired = common::ProcessLock::acquire(target);
        if (!acquired) return fail(std::move(read.error().second));
        lock.emplace(std::move(*acquired));
        // A merge that held the lock meanwhile may have finished its write: the file is whole then.
        read = read_decoded(servers_dat);
        if (read) return std::move(read->dat);
        if (read.error().first == Failure::Read) return fail(std::move(read.error().second));
    }
    auto copy = read_decoded(servers_dat_copy(servers_dat));
    if (!copy) return fail(std::move(read.error().second));
    // Written through again (the file keeps its other names); cut short in turn, it is left as it
    // was found, with the copy still there for the next reader.
    (void)common::write_file_keeping(target, copy->bytes);
    return std::move(copy->dat);
}

} // namespace tolvex::servers
