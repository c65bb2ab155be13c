/*
 * Reads and writes the binary NBT of level.dat and servers.dat, with the gzip wrapping and the
 * modified UTF-8 of its strings. read_maybe_gzipped_file yields plain bytes; a parse function puts
 * a Reader over them, whose root and compound walk the tags and offer each to a lambda that reads
 * the payload or leaves it to be skipped. For servers.dat, skipped tags and entries past the
 * record limit are kept as raw bytes, which write_servers_dat puts back as stored. A Reader only
 * views its buffer, which must outlive it, while the parsed results own their text. Failures
 * travel back as text in Result or Status.
 */
#include "core/servers/nbt.hpp"

#include "core/common/files.hpp"
#include "core/common/utf8.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace tolvex::servers {
namespace {

// Gives the wording for error texts only; the final return covers a value outside the enumeration.
std::string_view tag_name(TagType t) {
    switch (t) {
    case TagType::End: return "end";
    case TagType::Byte: return "byte";
    case TagType::Short: return "short";
    case TagType::Int: return "int";
    case TagType::Long: return "long";
    case TagType::Float: return "float";
    case TagType::Double: return "double";
    case TagType::ByteArray: return "byte array";
    case TagType::String: return "string";
    case TagType::List: return "list";
    case TagType::Compound: return "compound";
    case TagType::IntArray: return "int array";
    case TagType::LongArray: return "long array";
    }
    return "unknown";
}

// Returns the bare unexpected, so the same call serves functions with different Result types, and
// also Status.
std::unexpected<std::string> type_error(TagType found, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", tag_name(found), expected));
}

// The smallest number of bytes one element of a list of this type can take; used to refuse a count
// that the bytes left cannot hold before anything is allocated or walked.
std::size_t min_element_size(TagType t) {
    // The sizes count what must be there even for an empty value: a string its two length bytes,
    // an array its four count bytes, a list its type byte and count (1 + 4 = 5), a compound its
    // End byte. End takes none, which makes length() leave out the check against the bytes left.
    switch (t) {
    case TagType::Byte: return 1;
    case TagType::Short: return 2;
    case TagType::Int:
    case TagType::Float: return 4;
    case TagType::Long:
    case TagType::Double: return 8;
    case TagType::ByteArray:
    case TagType::IntArray:
    case TagType::LongArray: return 4;
    case TagType::String: return 2;
    case TagType::List: return 5;
    case TagType::Compound: return 1;
    case TagType::End: return 0;
    }
    return 1;
}

// A bounds-checked cursor over one NBT buffer. Every read checks the bytes that are left first.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    [[nodiscard]] std::size_t left() const { return m_bytes.size() - m_pos; }
    [[nodiscard]] std::size_t position() const { return m_pos; }
    // The bytes read since `start` (a position taken earlier).
    [[nodiscard]] std::string_view read_since(std::size_t start) const { return m_bytes.substr(start, m_pos - start); }

    // Moves nothing, so a failed check leaves the position where it was. The text names the end of
    // the buffer, where the input stopped, not the place of the read.
    Status need(std::size_t n) const {
        if (left() < n) return fail(fmt::format("unexpected end of input at byte {}", m_bytes.size()));
        return ok();
    }

    // For integer types only, since make_unsigned_t takes no floating-point type; float and double
    // payloads are only ever skipped by their size.
    template <class T>
    Result<T> number() {
        if (auto s = need(sizeof(T)); !s) return fail(s.error());
        std::uint64_t v = 0;
        // NBT numbers are big-endian, so each byte pushes the earlier ones up: FF FE becomes
        // 0xFFFE, which as a 16-bit signed value is -2. The cast to unsigned char keeps a byte
        // above 0x7F from being sign-extended over the bits already gathered.
        for (std::size_t i = 0; i < sizeof(T); ++i) v = (v << 8) | static_cast<unsigned char>(m_bytes[m_pos + i]);
        m_pos += sizeof(T);
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(v));
    }

    Result<TagType> tag_type() {
        auto b = number<std::uint8_t>();
        if (!b) return fail(b.error());
        // LongArray is the highest type accepted; past this check the cast yields a named
        // enumerator. The position in the text is one less because number() has already moved past
        // the byte.
        if (*b > static_cast<std::uint8_t>(TagType::LongArray))
            return fail(fmt::format("invalid tag type {} at byte {}", *b, m_pos - 1));
        return static_cast<TagType>(*b);
    }

    // The raw bytes of a string (u16 length first), not yet decoded.
    Result<std::string_view> raw_string() {
        // The result is a view into the buffer, not a copy. Tag names are compared in this raw
        // form, which works because the names looked for are plain ASCII and modified UTF-8 stores
        // those bytes unchanged.
        auto len = number<std::uint16_t>();
        if (!len) return fail(len.error());
        if (auto s = need(*len); !s) return fail(s.error());
        auto out = m_bytes.substr(m_pos, *len);
        m_pos += *len;
        return out;
    }

    Result<std::string> string() {
        auto raw = raw_string();
        if (!raw) return fail(raw.error());
        return decode_modified_utf8(*raw);
    }

    // A list or array length: refused when negative, past the element limit, or larger than the
    // bytes left can hold.
    Result<std::size_t> length(std::size_t element_size) {
        auto n = number<std::int32_t>();
        if (!n) return fail(n.error());
        if (*n < 0) return fail(fmt::format("negative length {}", *n));
        if (*n > NbtMaxListLength) return fail(fmt::format("length {} exceeds {}", *n, NbtMaxListLength));
        auto count = static_cast<std::size_t>(*n);
        // Dividing instead of multiplying keeps the check free of overflow. With 20 bytes left and
        // 8-byte elements, 20 / 8 = 2, so a count of 3 is refused. An element size of 0 (End)
        // skips the check and would otherwise divide by zero.
        if (element_size > 0 && count > left() / element_size)
            return fail(fmt::format("length {} exceeds the {} bytes left", count, left()));
        return count;
    }

    // A list's element type and count; the count is bounded by the least bytes one element takes.
    Result<std::pair<TagType, std::size_t>> list_header() {
        // The type byte comes before the count in the file, and length() needs it to know the
        // least size of an element.
        auto element = tag_type();
        if (!element) return fail(element.error());
        auto n = length(min_element_size(*element));
        if (!n) return fail(n.error());
        return std::pair{*element, *n};
    }

    Status skip_bytes(std::size_t n) {
        if (auto s = need(n); !s) return s;
        m_pos += n;
        return ok();
    }

    // Skips one payload of type `t` with all its contents. `depth` is the nesting of the value.
    Status skip(TagType t, std::size_t depth) {
        switch (t) {
        case TagType::Byte: return skip_bytes(1);
        case TagType::Short: return skip_bytes(2);
        case TagType::Int:
        case TagType::Float: return skip_bytes(4);
        case TagType::Long:
        case TagType::Double: return skip_bytes(8);
        case TagType::ByteArray:
        case TagType::IntArray:
        case TagType::LongArray: {
            // The element width, not the 4 of min_element_size, which stands for a whole array
            // inside a list.
            std::size_t size = t == TagType::ByteArray ? 1 : t == TagType::IntArray ? 4 : 8;
            auto n = length(size);
            if (!n) return fail(n.error());
            // The product cannot overflow, and the bytes are there, because length() has just held
            // the count against left() / size.
            return skip_bytes(*n * size);
        }
        case TagType::String: {
            auto s = raw_string();
            if (!s) return fail(s.error());
            return ok();
        }
        case TagType::List: {
            // The check comes before the contents are read and limits the recursion, so a buffer
            // of lists inside lists fails with a text instead of using up the stack.
            if (depth > NbtMaxDepth) return too_deep();
            auto list = list_header();
            if (!list) return fail(list.error());
            const auto [element, n] = *list;
            // An End element has no payload to step over and length() did not hold its count
            // against the bytes left, so only the empty list, which is how write_servers_dat
            // stores one, is accepted.
            if (element == TagType::End) {
                if (n > 0) return fail("list of end tags with elements");
                return ok();
            }
            // Elements of a list carry neither type byte nor name, so each is skipped as a bare
            // payload of the list's element type.
            for (std::size_t i = 0; i < n; ++i)
                if (auto s = skip(element, depth + 1); !s) return s;
            return ok();
        }
        case TagType::Compound: {
            if (depth > NbtMaxDepth) return too_deep();
            // Each round reads at least a type byte or fails, so the loop ends at the matching End
            // tag or at the end of the buffer.
            for (;;) {
                auto type = tag_type();
                if (!type) return fail(type.error());
                if (*type == TagType::End) return ok();
                if (auto name = raw_string(); !name) return fail(name.error());
                if (auto s = skip(*type, depth + 1); !s) return s;
            }
        }
        // End closes a compound and has no payload, so asking to skip one is a failure; the
        // callers handle End themselves before they get here.
        case TagType::End: break;
        }
        return fail("unexpected end tag");
    }

    // An integer tag of any width, range-checked against the field's type.
    template <class I>
    Result<I> integer(TagType t, std::string_view expected) {
        // The stored width need not be the field's own: the value is widened to 64 bits first and
        // then checked against I. For an 8-bit field an Int tag holding 1 is accepted, and one
        // holding 300 is refused as above 127.
        Result<std::int64_t> v = t == TagType::Byte    ? widened<std::int8_t>()
                                 : t == TagType::Short ? widened<std::int16_t>()
                                 : t == TagType::Int   ? widened<std::int32_t>()
                                 : t == TagType::Long  ? widened<std::int64_t>()
                                                       : type_error(t, expected);
        if (!v) return fail(v.error());
        if (*v < std::numeric_limits<I>::min() || *v > std::numeric_limits<I>::max())
            return fail(fmt::format("invalid value: integer `{}`, expected {}", *v, expected));
        return static_cast<I>(*v);
    }

    // The type is checked before anything is read, so a tag of another type is reported as such
    // rather than decoded as a string.
    Result<std::string> text(TagType t) {
        if (t != TagType::String) return type_error(t, "a string");
        return string();
    }

    // Walks the tags of a compound whose type byte has been read. `field(type, name)` reads the
    // payload of a tag it knows and answers true, or answers false and the tag is skipped. With
    // `kept`, every skipped tag is also appended there whole (type, name and payload, as stored).
    template <class F>
    Status compound(std::size_t depth, F&& field, std::string* kept = nullptr) {
        // `depth` is the nesting of this compound itself; the tags inside it are skipped at depth
        // + 1, the same count that skip() keeps.
        if (depth > NbtMaxDepth) return too_deep();
        for (;;) {
            // Taken before the type byte, so that a kept tag can be copied with its header and not
            // just its payload.
            const std::size_t start = m_pos;
            auto type = tag_type();
            if (!type) return fail(type.error());
            // The End tag is consumed but not added to `kept`; whoever writes the kept tags back
            // must add the closing End itself.
            if (*type == TagType::End) return ok();
            auto name = raw_string();
            if (!name) return fail(name.error());
            // The callback must read exactly the payload when it answers true and nothing when it
            // answers false, because skip() and the next round go on from wherever the reader
            // stands.
            Result<bool> taken = field(*type, *name);
            if (!taken) return fail(taken.error());
            if (!*taken) {
                if (auto s = skip(*type, depth + 1); !s) return s;
                if (kept) kept->append(m_bytes.substr(start, m_pos - start));
            }
        }
    }

    // The root: one compound tag whose name is read and ignored.
    template <class F>
    Status root(F&& field, std::string* kept = nullptr) {
        // Without this check the first gzip byte, 0x1F, would be refused as a tag type and
        // reported as a missing root compound, which hides the real cause.
        if (m_bytes.size() >= 2 && static_cast<unsigned char>(m_bytes[0]) == 0x1F &&
            static_cast<unsigned char>(m_bytes[1]) == 0x8B)
            return fail("the data is gzip-compressed NBT; it must be decompressed first");
        auto type = tag_type();
        if (!type || *type != TagType::Compound) return fail("no root compound");
        if (auto name = raw_string(); !name) return fail(name.error());
        // The root counts as depth 1, so its direct children are at 2; the parse functions pass
        // their depths to match.
        return compound(1, std::forward<F>(field), kept);
    }

private:
    template <class T>
    Result<std::int64_t> widened() {
        auto r = number<T>();
        if (!r) return fail(r.error());
        return static_cast<std::int64_t>(*r);
    }

    static Status too_deep() { return fail(fmt::format("tags nest deeper than {}", NbtMaxDepth)); }

    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

// A bare unexpected like type_error, so it fits both the Status of first_time and the Result<bool>
// of a field callback.
std::unexpected<std::string> duplicate(std::string_view name) {
    return fail(fmt::format("duplicate field `{}`", name));
}

// Marks a named field as seen; a second occurrence is the duplicate-field failure.
Status first_time(bool& seen, std::string_view name) {
    // Sets the flag before the value is read. That does no harm, since a value that then fails to
    // read ends the whole parse.
    if (seen) return duplicate(name);
    seen = true;
    return ok();
}

// Takes only "Name"; the other tags of the compound are skipped. A compound without it is accepted
// and leaves `name` at its default.
Result<LevelVersionTag> read_version(Reader& r, TagType t, std::size_t depth) {
    if (t != TagType::Compound) return type_error(t, "struct LevelVersionTag");
    LevelVersionTag out;
    bool seen_name = false;
    auto s = r.compound(depth, [&](TagType type, std::string_view name) -> Result<bool> {
        if (name != "Name") return false;
        if (auto f = first_time(seen_name, name); !f) return fail(f.error());
        auto v = r.text(type);
        if (!v) return fail(v.error());
        out.name = std::move(*v);
        return true;
    });
    if (!s) return fail(s.error());
    return out;
}

Result<LevelData> read_level_data(Reader& r, TagType t, std::size_t depth) {
    if (t != TagType::Compound) return type_error(t, "struct LevelData");
    LevelData out;
    // One flag per field, with the index written out in each branch below; a new field needs a
    // larger array and an index of its own.
    std::array<bool, 5> seen{};
    auto s = r.compound(depth, [&](TagType type, std::string_view name) -> Result<bool> {
        Status f = ok();
        if (name == "LevelName") {
            if (f = first_time(seen[0], name); !f) return fail(f.error());
            auto v = r.text(type);
            if (!v) return fail(v.error());
            out.level_name = std::move(*v);
        } else if (name == "LastPlayed") {
            if (f = first_time(seen[1], name); !f) return fail(f.error());
            // LastPlayed may be stored in any integer width, since integer() widens before it
            // checks the range. A tag that is not an integer fails the whole file rather than
            // leaving the field unset.
            auto v = r.integer<std::int64_t>(type, "i64");
            if (!v) return fail(v.error());
            out.last_played = *v;
        } else if (name == "GameType") {
            if (f = first_time(seen[2], name); !f) return fail(f.error());
            auto v = r.integer<std::int32_t>(type, "i32");
            if (!v) return fail(v.error());
            out.game_type = *v;
        } else if (name == "hardcore") {
            if (f = first_time(seen[3], name); !f) return fail(f.error());
            auto v = r.integer<std::int8_t>(type, "i8");
            if (!v) return fail(v.error());
            out.hardcore = *v;
        } else if (name == "Version") {
            if (f = first_time(seen[4], name); !f) return fail(f.error());
            // The nested reader uses the same Reader and leaves it just past the End of the
            // Version compound, where this walk goes on. Data is read at depth 2, so Version is at
            // 3.
            auto v = read_version(r, type, depth + 1);
            if (!v) return fail(v.error());
            out.version = std::move(*v);
        } else {
            return false;
        }
        return true;
    });
    if (!s) return fail(s.error());
    return out;
}

// Reads one entry of the server list. The tags it does not know go whole into `other_tags`, so
// append_server can write them back; name, ip and icon never land there, which keeps a rewritten
// entry free of duplicate fields.
Result<NbtServer> read_server(Reader& r, TagType t, std::size_t depth) {
    if (t != TagType::Compound) return type_error(t, "struct NbtServer");
    NbtServer out;
    std::array<bool, 3> seen{};
    auto s = r.compound(depth, [&](TagType type, std::string_view name) -> Result<bool> {
        // Index 3 means a tag that is not a field of the record; answering false makes compound()
        // skip it and keep its bytes.
        std::size_t index = name == "name" ? 0 : name == "ip" ? 1 : name == "icon" ? 2 : 3;
        if (index == 3) return false;
        if (auto f = first_time(seen[index], name); !f) return fail(f.error());
        auto v = r.text(type);
        if (!v) return fail(v.error());
        if (index == 0) out.name = std::move(*v);
        else if (index == 1) out.ip = std::move(*v);
        else out.icon = std::move(*v);
        return true;
    }, &out.other_tags);
    if (!s) return fail(s.error());
    return out;
}

// High byte first, the order in which number() reads it back: 258 is written as 01 02.
void append_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

// The limit applies to the encoded bytes, since those are what the 16-bit length counts. A text of
// 11,000 four-byte characters is 44,000 bytes of UTF-8 but 66,000 once encoded, and is refused.
// `field` serves only the error text.
Status append_nbt_string(std::string& out, std::string_view text, std::string_view field) {
    std::string encoded = encode_modified_utf8(text);
    if (encoded.size() > 0xFFFF)
        return fail(fmt::format("NBT string too long ({} bytes): {}", encoded.size(), field));
    append_u16(out, static_cast<std::uint16_t>(encoded.size()));
    out += encoded;
    return ok();
}

// A failure can leave the type byte and the name already appended, so the caller must drop `out`
// when this fails.
Status append_string_tag(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(static_cast<char>(TagType::String));
    if (auto s = append_nbt_string(out, name, name); !s) return s;
    return append_nbt_string(out, value, name);
}

// One entry of the list as a compound's payload: name, ip, icon when present, its other tags, End.
Status append_server(std::string& out, const NbtServer& server) {
    // Name and ip are written even when empty, so an entry that had no such tag gains an empty one
    // when it is written back.
    if (auto s = append_string_tag(out, "name", server.name); !s)
        return s;
    if (auto s = append_string_tag(out, "ip", server.ip); !s)
        return s;
    if (server.icon)
        if (auto s = append_string_tag(out, "icon", *server.icon); !s)
            return s;
    // These are complete tags as compound() stored them, without a closing End, so they can be
    // appended as they are and the End must follow.
    out += server.other_tags;
    out.push_back(static_cast<char>(TagType::End));
    return ok();
}

} // namespace

// The bytes must already be inflated. Only the "Data" compound is read, and a root without it is a
// failure, unlike parse_servers_dat, where a missing list gives an empty one.
Result<LevelDat> parse_level_dat(std::string_view bytes) {
    Reader r(bytes);
    std::optional<LevelData> data;
    auto s = r.root([&](TagType type, std::string_view name) -> Result<bool> {
        if (name != "Data") return false;
        // The optional doubles as the seen flag: it is filled only after a complete read, and a
        // failed read ends the parse anyway.
        if (data) return duplicate(name);
        auto v = read_level_data(r, type, 2);
        if (!v) return fail(v.error());
        data = std::move(*v);
        return true;
    });
    if (!s) return fail(s.error());
    if (!data) return fail("missing field `Data`");
    return LevelDat{std::move(*data)};
}

// Splits the file into three parts that write_servers_dat joins again: the records, the raw
// entries after them, and the root's other tags. An absent "servers" tag is no failure and gives
// an empty list.
Result<ServersDat> parse_servers_dat(std::string_view bytes) {
    Reader r(bytes);
    ServersDat out;
    bool seen = false;
    auto s = r.root([&](TagType type, std::string_view name) -> Result<bool> {
        if (name != "servers") return false;
        if (auto f = first_time(seen, name); !f) return fail(f.error());
        // Checked before list_header(), which would take the first bytes of any other payload for
        // an element type and a count.
        if (type != TagType::List) return type_error(type, "a sequence");
        auto list = r.list_header();
        if (!list) return fail(list.error());
        const auto [element, n] = *list;
        // The game's own list holds a few dozen servers; millions of empty entries fit in a few
        // KiB of gzip and would cost gigabytes as records. The first ServersDatMaxEntries become
        // records; the rest are walked over and kept as their bytes (never more than the file
        // holds), so a list past the count reads whole and a rewrite loses none of it.
        // No reserve: the count is bounded by the bytes left, not by what the entries cost in memory.
        const std::size_t kept = std::min(n, ServersDatMaxEntries);
        for (std::size_t i = 0; i < kept; ++i) {
            // The element type is checked here, once per entry, so an empty list of any type
            // passes. The root is depth 1 and the list 2, so an entry is 3.
            auto server = read_server(r, element, 3);
            if (!server) return fail(server.error());
            out.servers.push_back(std::move(*server));
        }
        // Start of the entries that stay bytes. When the list fits within the limit, nothing is
        // skipped and the kept text is empty with a count of 0.
        const std::size_t rest = r.position();
        for (std::size_t i = kept; i < n; ++i)
            if (auto skipped = r.skip(element, 3); !skipped) return fail(skipped.error());
        // Copied, because the reader's view reaches only into the caller's buffer. The count set
        // next must stay in step with these bytes, since write_servers_dat trusts both.
        out.unread_entries = std::string(r.read_since(rest));
        out.unread_count = n - kept;
        return true;
    }, &out.other_tags);
    if (!s) return fail(s.error());
    return out;
}

Result<std::string> gunzip(std::string_view compressed) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail("gzip error: cannot start the decoder");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    zs.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    std::array<char, 32 * 1024> buffer{};
    int rc = Z_OK;
    // The whole input is handed over at once and the output is drained through a fixed buffer, 32
    // KiB at most per round. Each way out of the loop has to call inflateEnd, or the decoder's
    // memory stays allocated.
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zs.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // zlib answers Z_BUF_ERROR when it can make no progress; as the output buffer is
            // emptied each round, that means the input ended before the stream did.
            std::string why = rc == Z_BUF_ERROR ? "unexpected end of the gzip stream"
                              : zs.msg         ? zs.msg
                                               : "damaged gzip stream";
            inflateEnd(&zs);
            return fail(fmt::format("gzip error: {}", why));
        }
        std::size_t produced = buffer.size() - zs.avail_out;
        // Tested before the append, so the result never grows past the limit, however small the
        // compressed input was.
        if (out.size() + produced > GzipMaxInflatedBytes) {
            inflateEnd(&zs);
            return fail(fmt::format("gzip error: the data inflates past {} bytes", GzipMaxInflatedBytes));
        }
        out.append(buffer.data(), produced);
        // Guards against looping for ever: no input left, nothing produced and still no end of
        // stream means another round would change nothing.
        if (rc == Z_OK && zs.avail_in == 0 && produced == 0) {
            inflateEnd(&zs);
            return fail("gzip error: unexpected end of the gzip stream");
        }
    }
    inflateEnd(&zs);
    return out;
}

std::string gzip(std::string_view bytes) {
    z_stream zs{};
    // The 16 added to the window bits asks for the gzip wrapper, whose first two bytes
    // gunzip_if_compressed looks for when the data is read back.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    std::array<char, 32 * 1024> buffer{};
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zs.avail_out = static_cast<uInt>(buffer.size());
        // Z_FINISH is right from the first call because all the input is already there. deflate
        // answers Z_OK while output is still waiting for room and Z_STREAM_END once the trailer is
        // out.
        rc = deflate(&zs, Z_FINISH);
        out.append(buffer.data(), buffer.size() - zs.avail_out);
    }
    deflateEnd(&zs);
    return out;
}

Result<std::string> read_maybe_gzipped_file(const std::filesystem::path& path) {
    // The game's folder may hold a FIFO, a device or a huge file under this name.
    auto content = common::read_foreign_file(path, common::ForeignNbtCap);
    // ForeignNbtCap bounds the bytes read from the disk; what they inflate to is bounded
    // separately in gunzip.
    if (!content) return fail(content.error().message);
    return gunzip_if_compressed(std::move(*content));
}

Result<std::string> gunzip_if_compressed(std::string bytes) {
    // Decided by the two gzip magic bytes alone. Plain NBT starts with a Compound type byte, so it
    // is never taken for gzip; input shorter than two bytes is passed through unchanged.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B)
        return gunzip(bytes);
    return bytes;
}

// Produces uncompressed NBT. The list comes first and the root's other tags after it, so a tag
// that stood before the list in the file read moves behind it.
Result<std::string> write_servers_dat(const ServersDat& dat) {
    std::string out;
    out.push_back(static_cast<char>(TagType::Compound));
    // A name length of zero: the root compound is written with an empty name, which root() reads
    // past.
    append_u16(out, 0);
    out.push_back(static_cast<char>(TagType::List));
    if (auto s = append_nbt_string(out, "servers", "servers"); !s) return fail(s.error());
    // The header must count the raw entries as well, because their bytes follow inside the same
    // list. The bound is the one length() applies on reading, so a list that is written can be
    // read again.
    const std::size_t entries = dat.servers.size() + dat.unread_count;
    if (entries > static_cast<std::size_t>(NbtMaxListLength))
        return fail(fmt::format("list of {} servers exceeds {}", entries, NbtMaxListLength));
    out.push_back(static_cast<char>(entries == 0 ? TagType::End : TagType::Compound));
    auto count = static_cast<std::uint32_t>(entries);
    // The 32-bit count goes out high byte first: 258 entries give 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((count >> shift) & 0xFF));
    for (const auto& server : dat.servers)
        if (auto s = append_server(out, server); !s)
            return fail(s.error());
    // Must follow the records directly: these bytes are still elements of the list, whereas
    // other_tags belong to the root compound around it.
    out += dat.unread_entries;
    out += dat.other_tags;
    out.push_back(static_cast<char>(TagType::End));
    return out;
}

Status append_unread_server(ServersDat& dat, const NbtServer& server) {
    // Built apart first, so an entry that cannot be written leaves `dat` untouched and the bytes
    // and their count change together.
    std::string entry;
    if (auto s = append_server(entry, server); !s)
        return s;
    dat.unread_entries += entry;
    ++dat.unread_count;
    return ok();
}

// Decodes the raw entries one at a time, so only one of them exists as a record at once. The
// offset and size given to `visit` point into dat.unread_entries and hold only until that text
// changes.
void for_each_unread_server(const ServersDat& dat, const std::function<void(const UnreadServer&)>& visit) {
    const std::string_view entries = dat.unread_entries;
    Reader walk(entries);
    for (std::size_t i = 0; i < dat.unread_count && walk.left() > 0; ++i) {
        const std::size_t start = walk.position();
        // The entries were walked over when the file was read, so each ends where it did then.
        if (!walk.skip(TagType::Compound, 3)) return;
        const std::size_t size = walk.position() - start;
        // A second reader over this entry's bytes alone, so a failed decode cannot disturb the
        // walk over the rest.
        Reader one(entries.substr(start, size));
        auto server = read_server(one, TagType::Compound, 3);
        // skip() checks only the structure, so an entry with a duplicate field or undecodable text
        // gets this far. It is not visited, but its bytes stay in the list.
        if (server) visit(UnreadServer{start, size, std::move(*server)});
    }
}

// Expects offsets and sizes from for_each_unread_server on the same unchanged `dat`, each entry at
// most once: the gap r.offset - at is unsigned and needs ranges that do not overlap. Each entry is
// replaced by one entry, so unread_count stays as it is.
Status replace_unread_servers(ServersDat& dat, std::vector<UnreadServer> replacements) {
    std::sort(replacements.begin(), replacements.end(),
              [](const UnreadServer& a, const UnreadServer& b) { return a.offset < b.offset; });
    std::string out;
    out.reserve(dat.unread_entries.size());
    std::size_t at = 0;
    for (const auto& r : replacements) {
        // Copies the untouched entries before this one. With three entries of 10 bytes and the
        // middle one replaced, bytes 0 to 9 are copied, the new entry is written, and the copy
        // after the loop resumes at byte 20.
        out.append(dat.unread_entries, at, r.offset - at);
        if (auto s = append_server(out, r.server); !s) return s;
        at = r.offset + r.size;
    }
    out.append(dat.unread_entries, at);
    // Put in place only after every replacement was encoded, so a failure on the way leaves the
    // old entries as they were.
    dat.unread_entries = std::move(out);
    return ok();
}

Result<std::string> decode_modified_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    auto bad = [] { return fail("invalid modified UTF-8 text"); };
    // Includes the bounds check, so a sequence cut off by the end of the text is refused and not
    // read past.
    auto continuation = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    // One three-byte sequence at i as a 16-bit unit, or nothing.
    auto unit3 = [&](std::size_t i) -> std::optional<std::uint32_t> {
        if (i >= n || (p[i] & 0xF0) != 0xE0 || !continuation(i + 1) || !continuation(i + 2)) return std::nullopt;
        return ((p[i] & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
    };
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if ((c & 0xE0) == 0xC0) {
            if (!continuation(i + 1)) return bad();
            // This branch also takes C0 80, the form in which modified UTF-8 stores a zero
            // character; its bits come out as 0.
            common::append_utf8(out, ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu));
            i += 2;
        } else if ((c & 0xF0) == 0xE0) {
            auto u = unit3(i);
            if (!u) return bad();
            // A low surrogate with no high one before it names no character and has no valid UTF-8
            // form.
            if (*u >= 0xDC00 && *u <= 0xDFFF) return bad();
            if (*u >= 0xD800 && *u <= 0xDBFF) {
                auto low = unit3(i + 3);
                if (!low || *low < 0xDC00 || *low > 0xDFFF) return bad();
                // Joins the two halves of a surrogate pair, three bytes each. ED A0 BD gives D83D
                // and ED B8 80 gives DE00, so the sum is 0x10000 + 0xF400 + 0x200 = U+1F600.
                common::append_utf8(out, 0x10000 + ((*u - 0xD800) << 10) + (*low - 0xDC00));
                i += 6;
            } else {
                common::append_utf8(out, *u);
                i += 3;
            }
        } else if ((c & 0xF8) == 0xF0) {
            // Ordinary four-byte UTF-8 is not part of the modified form but is accepted here;
            // encode_modified_utf8 writes such a character back as a surrogate pair.
            if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return bad();
            std::uint32_t cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                               (p[i + 3] & 0x3Fu);
            // Below 0x10000 the character has a shorter form, and above 0x10FFFF there is no
            // Unicode character.
            if (cp < 0x10000 || cp > 0x10FFFF) return bad();
            common::append_utf8(out, cp);
            i += 4;
        } else {
            return bad();
        }
    }
    return out;
}

// Expects valid UTF-8. The two forms differ only in the zero character and in characters above
// U+FFFF, so other bytes are copied one by one. The result can be longer than the input: one byte
// becomes two, or four become six.
std::string encode_modified_utf8(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::string out;
    out.reserve(n);
    auto unit3 = [&](std::uint32_t u) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    };
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c == 0) {
            out += "\xC0\x80";
            ++i;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < n) {
            std::uint32_t cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                               (p[i + 3] & 0x3Fu);
            // Leaves 20 bits, ten for each surrogate. U+1F600 becomes 0xF600, whose upper part
            // 0x3D gives D83D and lower part 0x200 gives DE00.
            cp -= 0x10000;
            unit3(0xD800 + (cp >> 10));
            unit3(0xDC00 + (cp & 0x3FF));
            i += 4;
        } else {
            out.push_back(static_cast<char>(c));
            ++i;
        }
    }
    return out;
}

} // namespace tolvex::servers
