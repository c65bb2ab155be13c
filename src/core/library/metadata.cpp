/*
 * Turns the record file of a mod folder into a list of records and back, and keeps the selected
 * loader as plain text in the app data folder. Incoming text passes byte checks, then a parse that
 * watches for repeated keys, then a field-by-field read; an error at one stage ends the whole
 * read. A change runs in a fixed order: lock the folder, read, edit, commit, and the commit drops
 * records without a file before it writes. The plain read and write functions take no lock, so the
 * lock must be taken before the read and outlive the commit.
 */
#include "core/library/metadata.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/path_lock.hpp"
#include "core/common/utf8.hpp"
#include "core/library/text.hpp"
#include "platform/path_text.hpp"


#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tolvex::library {
namespace fs = std::filesystem;

namespace {

// Null fails here as a wrong type, not as a missing field. An empty string is accepted.
Result<std::string> required_string(const json::Value& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) return fail(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return fail(fmt::format("invalid type for `{}`, expected a string", key));
    return it->get<std::string>();
}

// Two layers of answer: the outer result carries a type error, the inner optional is empty when
// the key is missing or null.
Result<std::optional<std::string>> optional_string(const json::Value& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(fmt::format("invalid type for `{}`, expected a string", key));
    return std::optional<std::string>{it->get<std::string>()};
}

// Missing means an empty list; null or anything but an array of strings is invalid.
Result<std::vector<std::string>> string_list(const json::Value& record, const char* key) {
    std::vector<std::string> out;
    auto it = record.find(key);
    if (it == record.end()) return out;
    if (!it->is_array()) return fail(fmt::format("invalid type for `{}`, expected a sequence", key));
    for (const auto& e : *it) {
        if (!e.is_string()) return fail(fmt::format("invalid type in `{}`, expected a string", key));
        out.push_back(e.get<std::string>());
    }
    return out;
}

// The first bad field ends the read, so the error names only that one. Keys not asked for here are
// passed over without an error.
Result<DownloadedMod> read_record(const json::Value& v) {
    if (!v.is_object()) return fail("expected struct DownloadedMod");
    DownloadedMod m;
// Returns from the enclosing function on error, so it works only where a Result is returned. The
// do/while block gives each use its own `r_` and makes it a single statement.
#define TOLVEX_TAKE(dest, expr)                        \
    do {                                               \
        auto r_ = (expr);                              \
        if (!r_) return fail(std::move(r_.error()));   \
        dest = std::move(*r_);                         \
    } while (0)
    TOLVEX_TAKE(m.filename, required_string(v, "filename"));
    TOLVEX_TAKE(m.project_id, required_string(v, "project_id"));
    TOLVEX_TAKE(m.title, required_string(v, "title"));
    TOLVEX_TAKE(m.author, optional_string(v, "author"));
    TOLVEX_TAKE(m.icon_url, optional_string(v, "icon_url"));
    TOLVEX_TAKE(m.loader, required_string(v, "loader"));
    TOLVEX_TAKE(m.loaders, string_list(v, "loaders"));
    TOLVEX_TAKE(m.required_deps, string_list(v, "required_deps"));
    TOLVEX_TAKE(m.version_id, optional_string(v, "version_id"));
    TOLVEX_TAKE(m.version_number, optional_string(v, "version_number"));
    TOLVEX_TAKE(m.date_published, optional_string(v, "date_published"));
#undef TOLVEX_TAKE
    // Only a true pins; a later build's other value is no reason to lose the whole file.
    auto pin = v.find("pinned");
    // The type test must come before get<bool>(), which throws on another type; "pinned": 1
    // therefore reads as not pinned.
    m.pinned = pin != v.end() && pin->is_boolean() && pin->get<bool>();
    return m;
}

// Empty text counts as blank too, so write_modrinth_metadata replaces a zero-length file without
// keeping a backup.
bool is_blank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

} // namespace

Result<std::vector<DownloadedMod>> parse_modrinth_metadata(std::string_view text) {
    // This file never carries a byte-order mark, so one means the file was damaged or hand-edited.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte-order mark");
    // The mark tested above is itself valid UTF-8, so this check alone would let it through.
    if (!is_valid_utf8(text)) return fail("invalid UTF-8");
    // A key of the record table given twice makes the record invalid, while other keys may repeat;
    // the shared strict reader refuses every repeat, so the keys are watched here while nlohmann's
    // strict parser reads the text (trailing content and bad syntax fail there).
    static const std::array<std::string_view, 11> table = {"filename", "project_id", "title", "author",
                                                           "icon_url", "loader", "loaders", "required_deps",
                                                           "version_id", "version_number", "date_published"};
    // A 16-bit mask has room for the 11 table keys; a table of more than 16 needs a wider type
    // here and in the cast below.
    std::vector<std::uint16_t> seen_stack; // one bit set per table key, per open object
    // One entry per open object or array, true for an object, so its size is the current nesting
    // depth. Arrays push only here, while objects push on both stacks and must pop from both.
    std::vector<bool> is_object_stack;
    bool duplicate = false;
    auto watch = [&](int, json::Value::parse_event_t event, json::Value& parsed) {
        using E = json::Value::parse_event_t;
        switch (event) {
        case E::object_start:
            is_object_stack.push_back(true);
            seen_stack.push_back(0);
            break;
        case E::array_start: is_object_stack.push_back(false); break;
        case E::object_end:
            if (!is_object_stack.empty()) is_object_stack.pop_back();
            if (!seen_stack.empty()) seen_stack.pop_back();
            break;
        case E::array_end:
            if (!is_object_stack.empty()) is_object_stack.pop_back();
            break;
        case E::key:
            // Record objects sit directly inside the top-level array.
            if (is_object_stack.size() == 2 && !is_object_stack[0] && parsed.is_string()) {
                const auto& key = parsed.get_ref<const std::string&>();
                for (std::size_t i = 0; i < table.size(); ++i) {
                    if (table[i] != key) continue;
                    // In [{"title":"a","title":"b"}] the key has index 2, so its bit is 4: the
                    // first sets the mask to 4, the second finds the bit set and marks a
                    // duplicate. Each new object starts from 0, so two records may both have a
                    // title.
                    auto bit = static_cast<std::uint16_t>(1u << i);
                    if (seen_stack.back() & bit) duplicate = true;
                    seen_stack.back() |= bit;
                }
            }
            break;
        default: break;
        }
        // False would make the parser drop the value from the result; the watcher only observes.
        return true;
    };
    // The last argument turns exceptions off: a syntax error gives a discarded value, which must
    // be tested before anything else is asked of it.
    json::Value value = json::Value::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded()) return fail("invalid JSON");
    if (duplicate) return fail("duplicate field");
    if (!value.is_array()) return fail("expected a sequence of DownloadedMod");
    std::vector<DownloadedMod> out;
    out.reserve(value.size());
    for (const auto& e : value) {
        auto r = read_record(e);
        if (!r) return fail(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

std::string serialize_modrinth_metadata(const std::vector<DownloadedMod>& records) {
    // Strings are valid UTF-8 whenever they came through a reader; `replace` keeps a stray bad
    // byte from turning a write into an exception.
    json::Ordered out = json::to_json(records);
    // The array has one element per record in the same order, so the index fits both.
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].pinned) out[i]["pinned"] = true;
    return out.dump(2, ' ', false, json::Ordered::error_handler_t::replace);
}

// A caller cannot tell a damaged file from an empty one by this result, so the write below parses
// the old text again by itself.
std::vector<DownloadedMod> read_modrinth_metadata(const fs::path& folder) {
    auto text = common::read_file(folder / MetadataFileName);
    if (!text) return {};
    auto records = parse_modrinth_metadata(*text);
    if (!records) return {};
    return std::move(*records);
}

Status write_modrinth_metadata(const fs::path& folder, const std::vector<DownloadedMod>& records) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(common::os_error_text(ec));
    const fs::path file = folder / MetadataFileName;
    // A file that holds something but does not read would otherwise be lost to this write; keep it
    // beside the new one so the user's records can be recovered by hand.
    if (auto old = common::read_file(file); old && !is_blank(*old) && !parse_modrinth_metadata(*old)) {
        // When the copy cannot be kept, the write stops here and the old file stays in place. The
        // backup has one fixed name, so it holds the latest damaged text.
        if (auto kept = common::write_file_atomic(folder / MetadataBackupName, *old); !kept) return kept;
    }
    return common::write_file_atomic(file, serialize_modrinth_metadata(records));
}

Result<MetadataLock> lock_metadata(std::initializer_list<fs::path> folders) {
    std::vector<fs::path> keys;
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::path absolute = fs::absolute(folder, ec);
        // Normalising works on the text of the path, so the folder need not exist yet. If no
        // absolute path can be had, the path is used as given.
        keys.push_back((ec ? folder : absolute).lexically_normal());
        // A trailing separator leaves an empty file name: "mods/a/" is cut to "mods/a", so both
        // spellings give one key and share one lock.
        if (!keys.back().has_filename() && keys.back().has_parent_path()) keys.back() = keys.back().parent_path();
    }
    std::sort(keys.begin(), keys.end());
    // unique removes only neighbours, so it needs the sorted list. A folder passed twice would
    // otherwise make this thread lock a mutex it already holds.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // On an early return the locals go in reverse order, so lock files taken so far are released
    // before their mutexes, as in MetadataLock.
    std::vector<std::unique_lock<std::mutex>> locks;
    std::vector<common::ProcessLock> files;
    for (const auto& key : keys) {
        locks.push_back(common::lock_path(key));
        auto file = common::ProcessLock::acquire(key);
        if (!file) return fail(std::move(file.error()));
        files.push_back(std::move(*file));
    }
    return MetadataLock(std::move(locks), std::move(files));
}

Status commit_modrinth_metadata(const fs::path& folder, std::vector<DownloadedMod> records, std::string_view arriving) {
    std::erase_if(records, [&](const DownloadedMod& r) {
        if (!is_plain_file_name(r.filename)) return false; // names no file here; left as it stands
        if (!arriving.empty() && r.filename == arriving) return false;
        std::error_code ec;
        // Looks at the entry itself and not at a link's target, so a dangling link keeps its
        // record. Other errors, such as denied access, do not give not_found, so the record stays
        // when the file's absence is not certain.
        return fs::symlink_status(folder / platform::path_from_utf8(r.filename), ec).type() == fs::file_type::not_found;
    });
    return write_modrinth_metadata(folder, records);
}

Status update_modrinth_metadata(const fs::path& folder,
                                const std::function<void(std::vector<DownloadedMod>&)>& change) {
    // The guard lives until the function returns, so the records are read and committed under the
    // same lock. `change` runs under it too and must not update this folder again.
    auto guard = lock_metadata({folder});
    if (!guard) return fail(std::move(guard.error()));
    auto records = read_modrinth_metadata(folder);
    change(records);
    return commit_modrinth_metadata(folder, std::move(records));
}

std::string read_selected_loader() {
    auto text = common::read_file(common::app_data_dir() / SelectedLoaderFileName);
    // Start values that cross: text of white space alone never moves them, so `end` stays at or
    // below `begin` and the default is returned.
    if (!text || !is_valid_utf8(*text)) return std::string(DefaultLoader);
    // The text without the white space (Unicode's) around it.
    std::size_t begin = text->size(), end = 0;
    for (std::size_t i = 0; i < text->size();) {
        // next_code_point moves `i` past the character, so its start is saved first. For "
        // forge\n" `begin` becomes 1 and `end` 6, which gives the five characters "forge"; white
        // space inside the text is kept.
        const std::size_t at = i;
        if (!common::is_unicode_white_space(common::next_code_point(*text, i))) {
            begin = std::min(begin, at);
            end = i;
        }
    }
    if (end <= begin) return std::string(DefaultLoader);
    return text->substr(begin, end - begin);
}

// An empty `loader` gives an empty file, which read_selected_loader answers with the default.
Status write_selected_loader(std::string_view loader) {
    const fs::path dir = common::app_data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(common::os_error_text(ec));
    return common::write_file_atomic(dir / SelectedLoaderFileName, loader);
}

} // namespace tolvex::library
