#include "core/import/apply.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/path_lock.hpp"
#include "core/common/seam.hpp"
#include "core/common/uuid.hpp"
#include "core/import/sources.hpp"
#include "core/import/status.hpp"
#include "core/library/mod_folders.hpp"
#include "core/library/text.hpp"
#include "platform/links.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <vector>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace tolvex::import {
namespace fs = std::filesystem;

namespace {

common::SeamSlot<FileCopier>& copier_slot() {
    static common::SeamSlot<FileCopier> slot;
    return slot;
}

Status copy_one(const fs::path& from, const fs::path& to) {
    const auto copier = copier_slot().current();
    if (copier && *copier) return (*copier)(from, to);
    return common::copy_file_over(from, to);
}

bool present(const fs::path& p) { return library::path_exists(p); }

// Whether `inner` is `outer` or lies below it, comparing whole components.
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue; // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

Status guard(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::path s = fs::canonical(source, ec);
    if (ec) return ok();
    fs::path nearest = destination;
    for (;;) {
        if (present(nearest)) break;
        if (!nearest.has_relative_path() || nearest.parent_path() == nearest) return ok();
        nearest = nearest.parent_path();
        if (nearest.empty()) nearest = ".";
    }
    fs::path a = fs::canonical(nearest, ec);
    if (ec) return ok();
    if (is_within(a, s) || is_within(s, a))
        return fail(fmt::format("Refusing to copy '{}' into '{}' — one is inside the other, which would copy forever.",
                                platform::path_to_utf8(source), platform::path_to_utf8(destination)));
    return ok();
}

// What an entry of a source folder is, judged by the entry itself: a link to a file counts as a
// file (copied with its target's content); a link to a folder, a dangling link, a FIFO, a socket or
// a device is none of ours to copy.
enum class EntryKind { Folder, File, Other };
EntryKind entry_kind(const fs::path& p) {
    std::error_code ec;
    if (common::is_link(p)) return fs::is_regular_file(fs::status(p, ec)) && !ec ? EntryKind::File : EntryKind::Other;
    auto own = fs::symlink_status(p, ec);
    if (ec) return EntryKind::Other;
    if (fs::is_directory(own)) return EntryKind::Folder;
    if (fs::is_regular_file(own)) return EntryKind::File;
    return EntryKind::Other;
}

// The copy below a folder whose guard was checked once for the whole tree. Entries are judged by
// themselves: real folders are entered, files and links to files copied; links to folders,
// dangling links, FIFOs, sockets and devices are passed over, so one odd entry neither fails the
// item nor leads outside it. A folder inside that cannot be listed fails naming that folder.
Status copy_tree(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(common::os_error_text(ec));
    fs::directory_iterator it(source, ec);
    if (ec) return fail(fmt::format("{}: {}", path_text(source), common::os_error_text(ec)));
    for (fs::directory_iterator end; it != end;) {
        const fs::path target = destination / it->path().filename();
        switch (entry_kind(it->path())) {
        case EntryKind::Folder:
            if (auto copied = copy_tree(it->path(), target); !copied) return copied;
            break;
        case EntryKind::File:
            if (auto copied = copy_one(it->path(), target); !copied) return copied;
            break;
        case EntryKind::Other: break;
        }
        it.increment(ec);
        if (ec) return fail(fmt::format("{}: {}", path_text(source), common::os_error_text(ec)));
    }
    return ok();
}

// Swaps two existing paths in one step where the file system can, so there is no moment at which
// neither is there.
bool exchange_paths(const fs::path& a, const fs::path& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

// Renames `from` to `to` only while `to` does not exist (a plain rename would replace an empty
// folder another call just made). The error code is 0 on success.
std::error_code rename_new(const fs::path& from, const fs::path& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return std::error_code(errno, std::generic_category());
#endif
    // A file system without the flag: the check and the rename are two steps, which the item's
    // lock keeps other applies out of.
    if (present(to)) return std::make_error_code(std::errc::file_exists);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

// A replacement in progress, kept as the note of the item's lock from before its first temporary
// name exists until its last is gone: the item, the folder the new item is built in, and the name
// the old item is kept under while the two are swapped. Paths cannot hold NUL, which separates them.
struct Pending {
    fs::path destination;
    fs::path fresh;
    fs::path aside;
};

std::string pending_note(const Pending& p) {
    std::string out;
    for (const fs::path* part : {&p.destination, &p.fresh, &p.aside}) {
        out += platform::path_to_utf8(*part);
        out.push_back('\0');
    }
    return out;
}

std::optional<Pending> read_pending(std::string_view note) {
    std::vector<std::string> parts;
    while (!note.empty()) {
        auto nul = note.find('\0');
        if (nul == std::string_view::npos) return std::nullopt;
        parts.emplace_back(note.substr(0, nul));
        note.remove_prefix(nul + 1);
    }
    if (parts.size() != 3 || parts[0].empty()) return std::nullopt;
    return Pending{platform::path_from_utf8(parts[0]), platform::path_from_utf8(parts[1]),
                   platform::path_from_utf8(parts[2])};
}

// Puts right what a holder of the item's lock left when it was killed during a replacement: when
// the old item is only under its aside name it goes back to its own name; an unfinished new item
// (or, after the swap, the old one under the new item's name) is thrown away. Answers the first
// failure, with which something of the two is still there.
std::error_code settle_pending(const Pending& p) {
    std::error_code first;
    if (!p.aside.empty() && (present(p.aside) || common::is_link(p.aside))) {
        if (!present(p.destination) && !common::is_link(p.destination)) {
            fs::rename(p.aside, p.destination, first);
        } else {
            first = common::remove_tree(p.aside);
        }
    }
    if (!p.fresh.empty())
        if (auto removed = common::remove_tree(p.fresh); removed && !first) first = removed;
    return first;
}

// The item folders of earlier builds, fixed per item: ".{name}.import-new" and ".{name}.import-old".
void settle_legacy(const fs::path& destination) {
    auto sibling = [&](std::string_view suffix) {
        fs::path name = ".";
        name += destination.filename();
        name += std::string(suffix);
        return destination.parent_path() / name;
    };
    (void)settle_pending({destination, sibling(".import-new"), sibling(".import-old")});
}

// Settles what the lock's note names. While something of it cannot be removed the note stays, so
// it is not forgotten under its hidden name, and the failure is answered.
Status settle_lock(common::ProcessLock& lock) {
    if (auto pending = read_pending(lock.note()))
        if (auto failed = settle_pending(*pending)) return fail(common::os_error_text(failed));
    return lock.set_note("");
}

// Short temporary names beside the item, unique per call and known to the start-up sweep: the
// item's own name may already be as long as names can be.
fs::path temp_folder_beside(const fs::path& destination, std::string_view kind) {
    static std::atomic<unsigned long long> counter{0};
    return destination.parent_path() / fmt::format(".tolvex-{}-{}.{}", common::own_pid(), counter.fetch_add(1), kind);
}

// Builds the folder `source` as `destination`: copied completely under a temporary sibling name,
// then moved in, the old folder (for "overwrite") swapped out and removed after. The caller holds
// the item's lock; its note names the temporary folders for as long as they may exist.
enum class Replace { Yes, No };

Status put_folder(const fs::path& source, const fs::path& destination, common::ProcessLock& lock, Replace replace) {
    if (auto refused = guard(source, destination); !refused) return refused;
    const Pending pending{destination, temp_folder_beside(destination, "new"), temp_folder_beside(destination, "old")};
    if (auto noted = lock.set_note(pending_note(pending)); !noted) return noted;
    const fs::path& fresh = pending.fresh;
    // The temporary folder goes with every end; one that cannot be removed stays named in the note
    // (for the next settling) and fails a replacement that had succeeded so far.
    auto finish = [&](Status result) -> Status {
        if (auto removed = common::remove_tree(fresh)) {
            if (result) return fail(common::os_error_text(removed));
            return result;
        }
        (void)lock.set_note("");
        return result;
    };
    // Once the new item is in place, removing the old one is the rest of the replacement: an old
    // item left behind under a hidden name is a failure, reported with the system's text. The note
    // then stays, so the next apply of this item (or the next start) removes what is left.
    auto retire = [&](const fs::path& old) -> Status {
        if (auto removed = common::remove_tree(old)) return fail(common::os_error_text(removed));
        return finish(ok());
    };
    if (auto copied = copy_tree(source, fresh); !copied) return finish(copied);
    std::error_code ec = rename_new(fresh, destination);
    if (!ec) return finish(ok());
    if (replace == Replace::No || (ec != std::errc::file_exists && ec != std::errc::directory_not_empty))
        return finish(fail(common::os_error_text(ec)));
    // `fresh` then holds the old folder.
    if (exchange_paths(fresh, destination)) return retire(fresh);
    // Without an exchange: old aside, new in, old removed. The note puts the old one back when the
    // process ends between the two renames.
    fs::rename(destination, pending.aside, ec);
    if (ec) return finish(fail(common::os_error_text(ec)));
    fs::rename(fresh, destination, ec);
    if (ec) {
        std::error_code back;
        fs::rename(pending.aside, destination, back);
        return finish(fail(common::os_error_text(ec)));
    }
    return retire(pending.aside);
}

enum class ItemKind { World, File };

Result<std::uint64_t> apply_items(ItemKind kind, const fs::path& source, const fs::path& destination,
                                  const std::vector<ItemDecision>& decisions) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(common::os_error_text(ec));
    std::vector<const ItemDecision*> chosen;
    for (const auto& d : decisions)
        if (d.resolution != ImportResolution::Skip) chosen.push_back(&d);
    const std::uint64_t total = chosen.size();
    // A file past the cap would be copied whole (a sparse file of many GiB costs no disk at the
    // source): such an apply is refused before the first item is copied.
    if (kind == ItemKind::File) {
        for (const ItemDecision* d : chosen) {
            if (!library::is_plain_file_name(d->key)) continue;
            const fs::path item = source / platform::path_from_utf8(d->key);
            if (entry_kind(item) != EntryKind::File) continue;
            if (auto sized = check_import_file_size(item, d->key); !sized) return fail(sized.error());
        }
    }
    set_import_progress("", 0, 0);
    std::uint64_t count = 0;
    std::uint64_t position = 0;
    for (const ItemDecision* d : chosen) {
        ++position;
        // A key is one plain name: never empty, ".", "..", a path, a drive or a NUL-cut name.
        if (!library::is_plain_file_name(d->key) || common::is_own_temp_name(d->key)) continue;
        const fs::path key = platform::path_from_utf8(d->key);
        const fs::path item = source / key;
        const EntryKind what = entry_kind(item);
        if (what == EntryKind::Other || (kind == ItemKind::World && what != EntryKind::Folder)) continue;
        const bool folder = what == EntryKind::Folder;
        set_import_progress(kind == ItemKind::World ? fmt::format("Copying world '{}'", d->key)
                                                    : fmt::format("Copying '{}'", d->key),
                            position, total);
        // One apply at a time per item, across processes, from settling what an earlier one left
        // to the last rename; a "copy" picks its free name under the same lock.
        auto lock = common::ProcessLock::acquire(destination / key);
        if (!lock) return fail(lock.error());
        // A replacement of this item that was cut short is settled first, so the free-name rule
        // sees the old item under its own name.
        if (auto settled = settle_lock(*lock); !settled) return fail(settled.error());
        settle_legacy(destination / key);
        Status done = ok();
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::string name =
                d->resolution == ImportResolution::Copy ? unique_copy_name(destination, d->key) : d->key;
            const fs::path target = destination / platform::path_from_utf8(name);
            const Replace replace = d->resolution == ImportResolution::Copy ? Replace::No : Replace::Yes;
            done = folder ? put_folder(item, target, *lock, replace) : copy_file_atomic(item, target);
            // A "copy" whose free name was taken meanwhile (by an apply of another item) picks again.
            if (done || d->resolution != ImportResolution::Copy || !present(target)) break;
        }
        if (!done) return fail(done.error());
        ++count;
    }
    return count;
}

} // namespace

std::string unique_copy_name(const fs::path& folder, std::string_view name) {
    if (!present(folder / platform::path_from_utf8(name))) return std::string(name);
    std::string_view stem = name;
    std::string_view ext;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    for (int n = 2; n <= 999; ++n) {
        std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
        if (!present(folder / platform::path_from_utf8(candidate))) return candidate;
    }
    return fmt::format("{}-{}{}", stem, common::random_uuid_v4(), ext);
}

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    if (auto refused = guard(source, destination); !refused) return refused;
    return copy_tree(source, destination);
}

Status copy_file_atomic(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::equivalent(from, to, ec) && !ec) return ok();
    // A short name the start-up sweep knows: the target's own name may be as long as names can be.
    const fs::path part = common::temp_path_beside(to);
    if (auto copied = copy_one(from, part); !copied) {
        (void)common::remove_own_file(part);
        return copied;
    }
    // What it replaces is the launcher's copy of an earlier import, which may carry the read-only
    // mark of its original (earlier builds copied the mark); Windows refuses to rename over it.
    common::clear_read_only(to);
    ec.clear();
    fs::rename(part, to, ec);
    if (ec) {
        (void)common::remove_own_file(part);
        return fail(common::os_error_text(ec));
    }
    return ok();
}

Status check_import_file_size(const fs::path& file, std::string_view name) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size <= common::ForeignJarCap) return ok();
    return fail(fmt::format("Cannot import {}: it is larger than the {} MiB a mod or pack may be", name,
                            common::ForeignJarCap >> 20));
}

void settle_import_leftovers() {
    common::ProcessLock::visit_abandoned([](common::ProcessLock& lock) { (void)settle_lock(lock); });
    // Earlier builds kept their item folders under fixed names beside the items.
    const fs::path game = common::minecraft_dir();
    for (const char* folder : {"saves", "resourcepacks", "shaderpacks"}) {
        std::error_code ec;
        fs::directory_iterator it(game / folder, ec);
        if (ec) continue;
        std::vector<fs::path> items;
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::string name = platform::path_to_utf8(it->path().filename());
            for (std::string_view suffix : {".import-new", ".import-old"}) {
                if (name.size() > suffix.size() + 1 && name.starts_with('.') && name.ends_with(suffix))
                    items.push_back(game / folder /
                                    platform::path_from_utf8(name.substr(1, name.size() - 1 - suffix.size())));
            }
        }
        for (const auto& item : items) settle_legacy(item);
    }
}

FileCopier set_file_copier(FileCopier copier) {
    const bool in_place = static_cast<bool>(copier);
    return copier_slot().replace(std::move(copier), in_place);
}

Result<std::uint64_t> apply_import_worlds(const fs::path& saves, const std::vector<ItemDecision>& decisions) {
    return apply_items(ItemKind::World, saves, common::minecraft_dir() / "saves", decisions);
}

Result<std::uint64_t> apply_import_files(const fs::path& source, const fs::path& destination,
                                         const std::vector<ItemDecision>& decisions) {
    return apply_items(ItemKind::File, source, destination, decisions);
}

Status apply_import_options(const fs::path& options, std::chrono::system_clock::time_point now) {
    set_import_message("Copying settings (options.txt)");
    const fs::path game = common::minecraft_dir();
    std::error_code ec;
    fs::create_directories(game, ec);
    if (ec) return fail(common::os_error_text(ec));
    // An options.txt that is a link to a file shared with another game folder is replaced where it
    // leads: the link stays, and the shared file gets the new options.
    const fs::path destination = common::write_target(game / "options.txt");
    // The launcher's own options file picked as the source: there is nothing to bring over, and
    // copying it onto itself would empty it.
    if (fs::equivalent(options, destination, ec) && !ec) return ok();
    if (present(destination)) {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        if (secs < 0) secs = 0;
        // Two applies within one second must keep both old files.
        std::string base = fmt::format("options.txt.bak-{}", secs);
        fs::path backup = game / base;
        for (int n = 2; present(backup); ++n) backup = game / fmt::format("{}-{}", base, n);
        if (auto kept = copy_file_atomic(destination, backup); !kept) return kept;
        // The old options stay as private as they were.
        std::error_code mode_ec;
        fs::permissions(backup, fs::status(destination, mode_ec).permissions(), mode_ec);
    }
    // Another launcher's file, read through the bounded reader: a FIFO, a device or a huge file
    // under this name fails the apply with the reader's text and leaves the game's file alone.
    auto bytes = common::read_foreign_file(options, common::ForeignTextCap);
    if (!bytes) return fail(bytes.error().message);
    // The game's file keeps its mode, and one hard-linked with another game folder's is written
    // through, so that folder gets the options too.
    return common::write_file_keeping(destination, *bytes);
}

} // namespace tolvex::import
