#include "core/import/apply.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/uuid.hpp"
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
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace tolvex::import {
namespace fs = std::filesystem;

namespace {

Status plain_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(common::os_error_text(ec));
    return ok();
}

std::mutex& copier_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const FileCopier>& copier_slot() {
    static std::shared_ptr<const FileCopier> slot;
    return slot;
}

Status copy_one(const fs::path& from, const fs::path& to) {
    std::shared_ptr<const FileCopier> copier;
    {
        std::lock_guard lock(copier_mutex());
        copier = copier_slot();
    }
    if (copier && *copier) return (*copier)(from, to);
    return plain_copy(from, to);
}

bool present(const fs::path& p) { return library::path_exists(p); }

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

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
                                source.string(), destination.string()));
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

void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// The sibling names an item is built under and an old item is kept under while it is replaced.
// They are fixed per item, so a later apply of the item finds what a killed one left behind.
fs::path new_sibling(const fs::path& destination) {
    return destination.parent_path() / fmt::format(".{}.import-new", destination.filename().string());
}
fs::path old_sibling(const fs::path& destination) {
    return destination.parent_path() / fmt::format(".{}.import-old", destination.filename().string());
}

// Puts right what an apply that was killed during a replacement left: when the old item is only
// under its aside name it goes back to its own name; an unfinished new item is thrown away.
void recover_item(const fs::path& destination) {
    fs::path aside = old_sibling(destination);
    if (present(aside)) {
        if (!present(destination)) {
            std::error_code ec;
            fs::rename(aside, destination, ec);
        } else {
            remove_tree(aside);
        }
    }
    remove_tree(new_sibling(destination));
}

// Builds the folder `source` as `destination`: copied completely under a temporary sibling name,
// then moved in, the old folder (for "overwrite") swapped out and removed after.
Status put_folder(const fs::path& source, const fs::path& destination) {
    if (auto refused = guard(source, destination); !refused) return refused;
    recover_item(destination);
    fs::path fresh = new_sibling(destination);
    if (auto copied = copy_dir_recursive(source, fresh); !copied) {
        remove_tree(fresh);
        return copied;
    }
    std::error_code ec;
    if (!present(destination)) {
        fs::rename(fresh, destination, ec);
        if (ec) {
            remove_tree(fresh);
            return fail(common::os_error_text(ec));
        }
        return ok();
    }
    if (exchange_paths(fresh, destination)) {
        // `fresh` now holds the old folder.
        remove_tree(fresh);
        return ok();
    }
    // Without an exchange: old aside, new in, old removed. recover_item puts the old one back when
    // the process ends between the two renames.
    fs::path aside = old_sibling(destination);
    fs::rename(destination, aside, ec);
    if (ec) {
        remove_tree(fresh);
        return fail(common::os_error_text(ec));
    }
    fs::rename(fresh, destination, ec);
    if (ec) {
        std::error_code back;
        fs::rename(aside, destination, back);
        remove_tree(fresh);
        return fail(common::os_error_text(ec));
    }
    remove_tree(aside);
    return ok();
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
    set_import_progress("", 0, 0);
    std::uint64_t count = 0;
    std::uint64_t position = 0;
    for (const ItemDecision* d : chosen) {
        ++position;
        // A key is one plain name: never empty, ".", "..", a path, a drive or a NUL-cut name.
        if (!library::is_plain_file_name(d->key)) continue;
        const fs::path item = source / platform::path_from_utf8(d->key);
        const bool folder = is_folder(item);
        if (kind == ItemKind::World ? !folder : !present(item)) continue;
        set_import_progress(kind == ItemKind::World ? fmt::format("Copying world '{}'", d->key)
                                                    : fmt::format("Copying '{}'", d->key),
                            position, total);
        // A replacement of this item that was cut short is settled first, so the free-name rule
        // sees the old item under its own name.
        if (folder) recover_item(destination / platform::path_from_utf8(d->key));
        std::string name =
            d->resolution == ImportResolution::Copy ? unique_copy_name(destination, d->key) : d->key;
        const fs::path target = destination / platform::path_from_utf8(name);
        Status done = folder ? put_folder(item, target) : copy_file_atomic(item, target);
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
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(common::os_error_text(ec));
    fs::directory_iterator it(source, ec);
    if (ec) return fail(common::os_error_text(ec));
    for (fs::directory_iterator end; it != end;) {
        const fs::path target = destination / it->path().filename();
        auto own = it->symlink_status(ec);
        if (ec) return fail(common::os_error_text(ec));
        if (platform::is_link_or_reparse_point(it->path())) {
            std::error_code target_ec;
            // A link to a folder is left out; anything else is copied with the link's target content.
            if (!fs::is_directory(fs::status(it->path(), target_ec))) {
                if (auto copied = copy_one(it->path(), target); !copied) return copied;
            }
        } else if (fs::is_directory(own)) {
            if (auto copied = copy_dir_recursive(it->path(), target); !copied) return copied;
        } else {
            if (auto copied = copy_one(it->path(), target); !copied) return copied;
        }
        it.increment(ec);
        if (ec) return fail(common::os_error_text(ec));
    }
    return ok();
}

Status copy_file_atomic(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::equivalent(from, to, ec) && !ec) return ok();
    static std::atomic<unsigned> counter{0};
    fs::path part = to.parent_path() / fmt::format(".{}.{}.{}.import-part", to.filename().string(), ::getpid(),
                                                   counter.fetch_add(1));
    if (auto copied = copy_one(from, part); !copied) {
        std::error_code rm;
        fs::remove(part, rm);
        return copied;
    }
    ec.clear();
    fs::rename(part, to, ec);
    if (ec) {
        std::error_code rm;
        fs::remove(part, rm);
        return fail(common::os_error_text(ec));
    }
    return ok();
}

FileCopier set_file_copier(FileCopier copier) {
    auto next = copier ? std::make_shared<const FileCopier>(std::move(copier)) : nullptr;
    std::lock_guard lock(copier_mutex());
    auto previous = std::exchange(copier_slot(), std::move(next));
    return previous ? *previous : FileCopier{};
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
    const fs::path destination = game / "options.txt";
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
    }
    return copy_file_atomic(options, destination);
}

} // namespace tolvex::import
