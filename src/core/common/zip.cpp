#include "core/common/zip.hpp"

#include "core/common/files.hpp"
#include "core/common/zip_deflate64.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <cerrno>
#include <cstdio>
#include <locale.h>
#include <memory>
#include <unordered_map>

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

#ifdef _WIN32
// On Windows libarchive keeps each name in UTF-16 and hands out its UTF-8 form; its multibyte form
// would be in the ANSI code page, so the UTF-8 form comes first.
class Utf8Names {
public:
    Utf8Names() {}
};

std::string stored_name(archive_entry* e) {
    if (const char* utf8 = archive_entry_pathname_utf8(e)) return utf8;
    if (const char* raw = archive_entry_pathname(e)) return raw;
    return {};
}
#else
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
#endif

// The archive's bytes come through the bounded reader: a FIFO or device named like a jar is refused
// at once instead of holding the walk, and an archive past its cap is never read.
constexpr std::uint64_t ArchiveCap = StreamedFileCap;

struct ArchiveSource {
    ForeignFile file;
    std::uint64_t position = 0;
    std::string block;
};

la_ssize_t source_read(archive* a, void* user, const void** buffer) {
    auto* source = static_cast<ArchiveSource*>(user);
    source->block.clear();
    auto read = source->file.read_chunks([&](std::string_view piece) { source->block.append(piece); },
                                         source->position, 64 * 1024);
    if (!read) {
        archive_set_error(a, EIO, "%s", read.error().message.c_str());
        return -1;
    }
    source->position += source->block.size();
    *buffer = source->block.data();
    return static_cast<la_ssize_t>(source->block.size());
}

la_int64_t source_seek(archive*, void* user, la_int64_t offset, int whence) {
    auto* source = static_cast<ArchiveSource*>(user);
    const auto size = static_cast<la_int64_t>(source->file.size());
    la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<la_int64_t>(source->position) : size;
    la_int64_t target = base + offset;
    if (target < 0) return ARCHIVE_FATAL;
    source->position = static_cast<std::uint64_t>(target);
    return target;
}

la_int64_t source_skip(archive*, void* user, la_int64_t request) {
    auto* source = static_cast<ArchiveSource*>(user);
    const std::uint64_t left = source->file.size() > source->position ? source->file.size() - source->position : 0;
    const auto step = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)), left);
    source->position += step;
    return static_cast<la_int64_t>(step);
}

int source_close(archive*, void* user) {
    delete static_cast<ArchiveSource*>(user);
    return ARCHIVE_OK;
}

Result<ArchivePtr> open_zip(const std::filesystem::path& path) {
    auto file = ForeignFile::open(path, ArchiveCap);
    if (!file)
        return fail(fmt::format("Could not open archive {}: {}", path.string(), file.error().message));
    ArchivePtr a(archive_read_new());
    if (!a) return fail("Could not allocate the archive reader");
    archive_read_support_format_zip(a.get());
    archive_read_support_filter_none(a.get());
    // libarchive owns the source from here and frees it through the close callback.
    archive_read_set_callback_data(a.get(), new ArchiveSource{std::move(*file)});
    archive_read_set_read_callback(a.get(), source_read);
    archive_read_set_seek_callback(a.get(), source_seek);
    archive_read_set_skip_callback(a.get(), source_skip);
    archive_read_set_close_callback(a.get(), source_close);
    if (archive_read_open1(a.get()) != ARCHIVE_OK)
        return fail(fmt::format("Could not open archive {}: {}", path.string(), archive_error(a.get(), "unknown error")));
    return a;
}

std::string too_large(const std::string& name, std::uint64_t limit) {
    return fmt::format("Entry {} holds more than {} bytes", name, limit);
}

Result<std::string> read_current(archive* a, const ZipEntry& entry, std::uint64_t limit) {
    // The buffer grows as the bytes arrive: the declared size is the archive's claim, and reserving
    // it up front would let a few bytes of header take gigabytes. A few KiB of zeros inflate to
    // gigabytes too, so the bytes are bounded as they arrive.
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            return fail(fmt::format("Could not read {}: {}", entry.name, archive_error(a, "damaged entry")));
        }
        if (out.size() + static_cast<std::uint64_t>(n) > limit) return fail(too_large(entry.name, limit));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// ---- Deflate64 entries ------------------------------------------------------------------------
// libarchive lists Deflate64 entries but cannot unpack them, so their compressed bytes are located
// through the archive's own central directory and decoded by inflate64.

constexpr std::uint16_t MethodDeflate64 = 9;

struct CentralRecord {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
};

std::uint16_t le16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}
std::uint32_t le32(const char* p) { return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16); }
std::uint64_t le64(const char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// `count` bytes at `offset`, appended as they arrive; false when the file holds fewer.
bool read_at(ForeignFile& in, std::uint64_t offset, std::uint64_t count, std::string& out) {
    out.clear();
    auto read = in.read_chunks([&](std::string_view piece) { out.append(piece); }, offset, count);
    return read && out.size() == count;
}

// The records of the central directory (zip64 included), or nothing when it cannot be read; the
// caller then leaves everything to libarchive.
std::optional<std::vector<CentralRecord>> read_central_directory(const std::filesystem::path& path) {
    auto in = ForeignFile::open(path, ArchiveCap);
    if (!in) return std::nullopt;
    const std::uint64_t file_size = in->size();
    if (file_size < 22) return std::nullopt;
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 22 + 65535));
    std::string tail;
    if (!read_at(*in, file_size - tail_size, tail_size, tail)) return std::nullopt;
    std::size_t eocd = std::string::npos;
    for (std::size_t i = tail_size - 22 + 1; i-- > 0;)
        if (le32(tail.data() + i) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos) return std::nullopt;
    std::uint64_t entries = le16(tail.data() + eocd + 10);
    std::uint64_t cd_size = le32(tail.data() + eocd + 12);
    std::uint64_t cd_offset = le32(tail.data() + eocd + 16);
    if (entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        const std::uint64_t eocd_at = file_size - tail_size + eocd;
        std::string locator, record;
        if (eocd_at < 20 || !read_at(*in, eocd_at - 20, 20, locator) || le32(locator.data()) != 0x07064b50)
            return std::nullopt;
        if (!read_at(*in, le64(locator.data() + 8), 56, record) || le32(record.data()) != 0x06064b50) return std::nullopt;
        entries = le64(record.data() + 32);
        cd_size = le64(record.data() + 40);
        cd_offset = le64(record.data() + 48);
    }
    if (cd_offset > file_size || cd_size > file_size - cd_offset) return std::nullopt;
    std::string cd;
    if (!read_at(*in, cd_offset, static_cast<std::size_t>(cd_size), cd)) return std::nullopt;
    std::vector<CentralRecord> records;
    std::size_t pos = 0;
    while (records.size() < entries && pos + 46 <= cd.size() && le32(cd.data() + pos) == 0x02014b50) {
        const char* h = cd.data() + pos;
        std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        if (pos + 46 + name_len + extra_len + comment_len > cd.size()) return std::nullopt;
        CentralRecord r;
        r.method = le16(h + 10);
        r.crc = le32(h + 16);
        r.compressed = le32(h + 20);
        r.size = le32(h + 24);
        r.local_offset = le32(h + 42);
        r.name.assign(h + 46, name_len);
        // The zip64 extra field holds, in this order, only the values whose 32-bit field is full.
        for (std::size_t e = 0; e + 4 <= extra_len;) {
            const char* x = h + 46 + name_len + e;
            std::size_t len = le16(x + 2);
            if (e + 4 + len > extra_len) break;
            if (le16(x) == 0x0001) {
                std::size_t at = 4;
                auto take = [&](std::uint64_t& field) {
                    if (field == 0xFFFFFFFF && at + 8 <= 4 + len) field = le64(x + at), at += 8;
                };
                take(r.size);
                take(r.compressed);
                take(r.local_offset);
            }
            e += 4 + len;
        }
        records.push_back(std::move(r));
        pos += 46 + name_len + extra_len + comment_len;
    }
    return records;
}

Result<std::string> read_deflate64(const std::filesystem::path& path, const CentralRecord& record) {
    auto in = ForeignFile::open(path, ArchiveCap);
    std::string header, compressed;
    if (!in || !read_at(*in, record.local_offset, 30, header) || le32(header.data()) != 0x04034b50)
        return fail(fmt::format("Could not read {}: bad local header", record.name));
    const std::uint64_t data_at = record.local_offset + 30 + le16(header.data() + 26) + le16(header.data() + 28);
    if (record.compressed > (std::uint64_t{1} << 32) ||
        !read_at(*in, data_at, record.compressed, compressed))
        return fail(fmt::format("Could not read {}: truncated entry", record.name));
    auto plain = inflate64(compressed, record.size);
    if (!plain) return fail(fmt::format("Could not read {}: {}", record.name, plain.error()));
    auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(plain->data()), static_cast<uInt>(plain->size())));
    if (plain->size() != record.size || crc != record.crc)
        return fail(fmt::format("Could not read {}: ZIP bad CRC", record.name));
    return plain;
}

// For each name that has a Deflate64 entry: every central record of that name, in order, so the
// n-th entry of that name that libarchive reports is matched with the n-th record.
struct Deflate64Lookup {
    std::unordered_map<std::string, std::vector<CentralRecord>> by_name;
    std::unordered_map<std::string, std::size_t> seen;

    explicit Deflate64Lookup(const std::filesystem::path& path) {
        auto records = read_central_directory(path);
        if (!records) return;
        for (const auto& r : *records)
            if (r.method == MethodDeflate64) by_name[r.name];
        if (by_name.empty()) return;
        for (auto& r : *records)
            if (auto it = by_name.find(r.name); it != by_name.end()) it->second.push_back(std::move(r));
    }

    // The record of a Deflate64 entry, or nullptr for every other entry.
    const CentralRecord* next(const std::string& name) {
        if (by_name.empty()) return nullptr;
        auto it = by_name.find(name);
        if (it == by_name.end()) return nullptr;
        std::size_t n = seen[name]++;
        if (n >= it->second.size() || it->second[n].method != MethodDeflate64) return nullptr;
        return &it->second[n];
    }
};

} // namespace

namespace {

Status copy_current(archive* a, const ZipEntry& entry, const ZipChunkSink& sink, std::uint64_t limit) {
    std::uint64_t total = 0;
    char buf[64 * 1024];
    for (;;) {
        la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n == 0) return ok();
        if (n < 0) return fail(fmt::format("Could not read {}: {}", entry.name, archive_error(a, "damaged entry")));
        total += static_cast<std::uint64_t>(n);
        if (total > limit) return fail(too_large(entry.name, limit));
        if (auto st = sink(std::string_view(buf, static_cast<std::size_t>(n))); !st) return st;
    }
}

// The walk both public forms share: each entry with the archive positioned at its data and, for a
// Deflate64 entry, its central record.
using RawVisitor = std::function<bool(const ZipEntry&, archive*, const CentralRecord*)>;

Status walk_zip(const std::filesystem::path& path, const RawVisitor& visit) {
    Utf8Names utf8_names;
    auto opened = open_zip(path);
    if (!opened) return fail(opened.error());
    archive* a = opened->get();
    Deflate64Lookup deflate64(path);
    for (;;) {
        archive_entry* e = nullptr;
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r == ARCHIVE_FATAL || r == ARCHIVE_RETRY || !e)
            return fail(fmt::format("Could not read archive {}: {}", path.string(), archive_error(a, "damaged archive")));
        ZipEntry entry;
        entry.name = stored_name(e);
        entry.is_directory = archive_entry_filetype(e) == AE_IFDIR || (!entry.name.empty() && entry.name.back() == '/');
        entry.size_known = archive_entry_size_is_set(e) != 0;
        entry.size = entry.size_known ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
        if (!visit(entry, a, deflate64.next(entry.name))) break;
    }
    return ok();
}

} // namespace

Status for_each_zip_entry(const std::filesystem::path& path, const ZipVisitor& visit) {
    return walk_zip(path, [&](const ZipEntry& entry, archive* a, const CentralRecord* own) {
        bool used = false;
        ZipEntryRead read = [&](std::uint64_t limit) -> Result<std::string> {
            if (used) return fail(fmt::format("Entry {} was already read", entry.name));
            used = true;
            if (own) {
                // Deflate64 entries are decoded to their declared size at most.
                if (own->size > limit) return fail(too_large(entry.name, limit));
                return read_deflate64(path, *own);
            }
            return read_current(a, entry, limit);
        };
        return visit(entry, read);
    });
}

Status for_each_zip_entry_streamed(const std::filesystem::path& path, const ZipStreamVisitor& visit) {
    return walk_zip(path, [&](const ZipEntry& entry, archive* a, const CentralRecord* own) {
        bool used = false;
        ZipEntryCopy copy = [&](const ZipChunkSink& sink, std::uint64_t limit) -> Status {
            if (used) return fail(fmt::format("Entry {} was already read", entry.name));
            used = true;
            if (own) {
                // Deflate64 entries are decoded whole; their declared size is checked first, so
                // the limit bounds the memory they take.
                if (own->size > limit) return fail(too_large(entry.name, limit));
                auto bytes = read_deflate64(path, *own);
                if (!bytes) return fail(bytes.error());
                return sink(*bytes);
            }
            return copy_current(a, entry, sink, limit);
        };
        return visit(entry, copy);
    });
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

Result<std::optional<std::string>> read_zip_entry(const std::filesystem::path& path, std::string_view name,
                                                  std::uint64_t limit) {
    std::optional<Result<std::string>> found;
    auto st = for_each_zip_entry(path, [&](const ZipEntry& e, const ZipEntryRead& read) {
        if (e.name != name) return true;
        found = read(limit);
        return false;
    });
    if (!st) return fail(st.error());
    if (!found) return std::optional<std::string>{};
    if (!*found) return fail(found->error());
    return std::optional<std::string>{std::move(**found)};
}

} // namespace tolvex::common
