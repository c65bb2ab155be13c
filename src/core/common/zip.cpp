#include "core/common/zip.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <clocale>
#include <locale.h>
#include <memory>

namespace tolvex::common {

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_error(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text && *text ? std::string(text) : std::string(fallback);
}

// libarchive converts entry names to the character set of the calling thread's locale; under the
// plain C locale a UTF-8 name would be lost. A UTF-8 locale for this thread keeps every name as it is
// stored: flagged UTF-8 names convert to themselves and unflagged names are passed through as bytes.
class Utf8Names {
public:
    Utf8Names() {
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8) m_previous = uselocale(utf8);
    }
    ~Utf8Names() {
        if (m_previous) uselocale(m_previous);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t m_previous = static_cast<locale_t>(0);
};

// The multibyte form is the stored bytes under Utf8Names; the UTF-8 form is the fallback.
std::string stored_name(archive_entry* e) {
    if (const char* raw = archive_entry_pathname(e)) return raw;
    if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
    return {};
}

Result<ArchivePtr> open_zip(const std::filesystem::path& path) {
    ArchivePtr a(archive_read_new());
    if (!a) return fail("Could not allocate the archive reader");
    archive_read_support_format_zip(a.get());
    archive_read_support_filter_none(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return fail(fmt::format("Could not open archive {}: {}", path.string(), archive_error(a.get(), "unknown error")));
    return a;
}

Result<std::string> read_current(archive* a, const ZipEntry& entry) {
    std::string out;
    if (entry.size > 0 && entry.size < (std::uint64_t{1} << 31)) out.reserve(entry.size);
    char buf[64 * 1024];
    for (;;) {
        la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            return fail(fmt::format("Could not read {}: {}", entry.name, archive_error(a, "damaged entry")));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace

Status for_each_zip_entry(const std::filesystem::path& path, const ZipVisitor& visit) {
    Utf8Names utf8_names;
    auto opened = open_zip(path);
    if (!opened) return fail(opened.error());
    archive* a = opened->get();
    for (;;) {
        archive_entry* e = nullptr;
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r == ARCHIVE_FATAL || r == ARCHIVE_RETRY || !e)
            return fail(fmt::format("Could not read archive {}: {}", path.string(), archive_error(a, "damaged archive")));
        ZipEntry entry;
        entry.name = stored_name(e);
        entry.is_directory = archive_entry_filetype(e) == AE_IFDIR || (!entry.name.empty() && entry.name.back() == '/');
        entry.size = archive_entry_size_is_set(e) ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
        bool used = false;
        std::function<Result<std::string>()> read = [&]() -> Result<std::string> {
            if (used) return fail(fmt::format("Entry {} was already read", entry.name));
            used = true;
            return read_current(a, entry);
        };
        if (!visit(entry, read)) break;
    }
    return ok();
}

Result<std::vector<ZipEntry>> list_zip(const std::filesystem::path& path) {
    std::vector<ZipEntry> entries;
    auto st = for_each_zip_entry(path, [&](const ZipEntry& e, const auto&) {
        entries.push_back(e);
        return true;
    });
    if (!st) return fail(st.error());
    return entries;
}

Result<std::optional<std::string>> read_zip_entry(const std::filesystem::path& path, std::string_view name) {
    std::optional<Result<std::string>> found;
    auto st = for_each_zip_entry(path, [&](const ZipEntry& e, const std::function<Result<std::string>()>& read) {
        if (e.name != name) return true;
        found = read();
        return false;
    });
    if (!st) return fail(st.error());
    if (!found) return std::optional<std::string>{};
    if (!*found) return fail(found->error());
    return std::optional<std::string>{std::move(**found)};
}

} // namespace tolvex::common
