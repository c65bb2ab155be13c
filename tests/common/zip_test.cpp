// The ZIP reader against archives built here by python3's zipfile (and a small raw writer for the
// methods zipfile cannot produce), so every compression method goes through real archive bytes.
#include "core/common/zip.hpp"
#include "support/limits.hpp"
#include "support/odd_files.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

namespace tolvex::common {
namespace {

namespace fs = std::filesystem;

// Writes archives with python3. `entries` is a Python expression: a list of (name, data, method)
// where method is a zipfile constant or one of the raw method numbers 93 (Zstandard) / 95 (XZ),
// which are written by hand because zipfile has no encoder for them.
const char* const Writer = R"PY(
import sys, zipfile, zlib, lzma, struct, subprocess
def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-"], input=data, stdout=subprocess.PIPE, check=True).stdout
def raw_zip(path, entries):
    out, central = bytearray(), bytearray()
    for name, data, method in entries:
        n = name.encode("utf-8")
        packed = zstd(data) if method == 93 else lzma.compress(data, format=lzma.FORMAT_XZ)
        crc = zlib.crc32(data)
        off = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034b50, 63, 0x800, method, 0, 0x21, crc, len(packed), len(data), len(n), 0) + n + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 63, 63, 0x800, method, 0, 0x21, crc, len(packed), len(data), len(n), 0, 0, 0, 0, 0, off) + n
    cd = len(out)
    out += central + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(central), cd, 0)
    open(path, "wb").write(out)
path, kind = sys.argv[1], sys.argv[2]
entries = eval(sys.argv[3])
if kind == "raw":
    raw_zip(path, entries)
else:
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in entries:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data, compress_type=method)
)PY";

// Writes an archive of Deflate64 entries (zipfile has no encoder for them): a fixed-Huffman block
// with the matches only Deflate64 has (lengths over 258 through code 285 with 16 extra bits,
// distances over 32 KiB through codes 30 and 31), dynamic-Huffman and stored blocks from zlib (valid
// Deflate64 as long as no match is used), and one ordinary Deflate entry. The expected contents go
// to files in the second argument's folder.
const char* const Deflate64Writer = R"PY(
import sys, zlib, struct, random, os
class BW:
    def __init__(s): s.out=bytearray(); s.acc=0; s.n=0
    def bits(s, v, n):
        s.acc |= v << s.n; s.n += n
        while s.n >= 8:
            s.out.append(s.acc & 255); s.acc >>= 8; s.n -= 8
    def huff(s, code, n):
        r = 0
        for i in range(n): r = (r << 1) | ((code >> i) & 1)
        s.bits(r, n)
    def flush(s):
        if s.n: s.out.append(s.acc & 255)
        s.acc = 0; s.n = 0
def lit(bw, sym):
    if sym < 144: bw.huff(0x30 + sym, 8)
    elif sym < 256: bw.huff(0x190 + sym - 144, 9)
    elif sym < 280: bw.huff(sym - 256, 7)
    else: bw.huff(0xC0 + sym - 280, 8)
LB=[3,4,5,6,7,8,9,10,11,13,15,17,19,23,27,31,35,43,51,59,67,83,99,115,131,163,195,227]
LE=[0,0,0,0,0,0,0,0,1,1,1,1,2,2,2,2,3,3,3,3,4,4,4,4,5,5,5,5]
DB=[1,2,3,4,5,7,9,13,17,25,33,49,65,97,129,193,257,385,513,769,1025,1537,2049,3073,4097,6145,8193,12289,16385,24577,32769,49153]
DE=[0,0,0,0,1,1,2,2,3,3,4,4,5,5,6,6,7,7,8,8,9,9,10,10,11,11,12,12,13,13,14,14]
def match(bw, L, D):
    if L > 258:
        lit(bw, 285); bw.bits(L - 3, 16)
    else:
        i = max(k for k in range(28) if LB[k] <= L)
        lit(bw, 257 + i); bw.bits(L - LB[i], LE[i])
    j = max(k for k in range(32) if DB[k] <= D)
    bw.huff(j, 5); bw.bits(D - DB[j], DE[j])
def fixed_deflate64(tokens):
    bw = BW(); bw.bits(1, 1); bw.bits(1, 2)
    out = bytearray()
    for t in tokens:
        if t[0] == 'lit':
            for b in t[1]: lit(bw, b); out.append(b)
        else:
            _, L, D = t; match(bw, L, D)
            for k in range(L): out.append(out[len(out) - D])
    lit(bw, 256); bw.flush()
    return bytes(bw.out), bytes(out)
def raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(data) + c.flush()
rnd = random.Random(7)
R = bytes(rnd.getrandbits(8) for _ in range(40000))
packed, plain = fixed_deflate64([('lit', R), ('match', 40000, 40000), ('lit', b'hello world '), ('match', 36, 12),
                                 ('match', 300, 60000), ('match', 258, 65536), ('lit', b'end')])
text = b''.join(rnd.choice([b'alpha ', b'beta ', b'gamma ', b'delta\n']) for _ in range(30000))
entries = [("long-matches.bin", packed, plain, 9),
           ("literals-dynamic.txt", raw(text, 6, zlib.Z_HUFFMAN_ONLY), text, 9),
           ("stored-blocks.bin", raw(R * 2, 0), R * 2, 9),
           ("plain.txt", raw(b"deflate beside deflate64", 6), b"deflate beside deflate64", 8)]
path, expected_dir = sys.argv[1], sys.argv[2]
os.makedirs(expected_dir, exist_ok=True)
out, central = bytearray(), bytearray()
for name, data, plain, method in entries:
    open(os.path.join(expected_dir, name), "wb").write(plain)
    n = name.encode(); crc = zlib.crc32(plain); off = len(out)
    out += struct.pack("<IHHHHHIIIHH", 0x04034b50, 21, 0, method, 0, 0x21, crc, len(data), len(plain), len(n), 0) + n + data
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 21, 21, 0, method, 0, 0x21, crc, len(data), len(plain), len(n), 0, 0, 0, 0, 0, off) + n
cd = len(out)
out += central + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(central), cd, 0)
open(path, "wb").write(out)
)PY";

class ZipTest : public test::SandboxTest {
protected:
    fs::path make(const std::string& file, const std::string& kind, const std::string& entries) {
        fs::path script = sandbox.root() / "writer.py";
        if (!fs::exists(script)) test::write_file(script, Writer);
        fs::path out = sandbox.root() / file;
        std::string cmd = fmt::format("python3 '{}' '{}' {} \"{}\"", script.string(), out.string(), kind, entries);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
};

TEST_F(ZipTest, ListsEntriesInArchiveOrderWithStoredNames) {
    auto zip = make("order.jar", "zipfile",
                    "[('META-INF/', b'', 0), ('z.txt', b'last-first', 8), ('a/b.class', b'x'*100, 0),"
                    " ('caf\\u00e9/\\u00fcber.txt', b'accent', 8), ('A.TXT', b'', 8)]");
    auto entries = list_zip(zip);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 5u);
    struct Want {
        const char* name;
        bool dir;
        std::uint64_t size;
    };
    const Want want[] = {{"META-INF/", true, 0}, {"z.txt", false, 10}, {"a/b.class", false, 100},
                         {"caf\xc3\xa9/\xc3\xbc" "ber.txt", false, 6}, {"A.TXT", false, 0}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ((*entries)[i].name, want[i].name);
        EXPECT_EQ((*entries)[i].is_directory, want[i].dir);
        EXPECT_EQ((*entries)[i].size, want[i].size);
    }
}

TEST_F(ZipTest, ReadsEveryCompressionMethod) {
    // Repetitive and incompressible parts, so each codec really does work across buffer sizes.
    const std::string data_expr = "(b'tolvex-' * 20000 + bytes(range(256)) * 300)";
    std::string expected;
    for (int i = 0; i < 20000; ++i) expected += "tolvex-";
    for (int r = 0; r < 300; ++r)
        for (int b = 0; b < 256; ++b) expected += static_cast<char>(b);

    struct Case {
        const char* label;
        const char* kind;
        int method;
    };
    const Case cases[] = {
        {.label = "stored", .kind = "zipfile", .method = 0},  {.label = "deflate", .kind = "zipfile", .method = 8},
        {.label = "bzip2", .kind = "zipfile", .method = 12},  {.label = "lzma", .kind = "zipfile", .method = 14},
        {.label = "zstd", .kind = "raw", .method = 93},       {.label = "xz", .kind = "raw", .method = 95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto zip = make(fmt::format("{}.zip", c.label), c.kind,
                        fmt::format("[('lead.txt', b'hello', {0}), ('big.bin', {1}, {0})]", c.method, data_expr));
        auto big = read_zip_entry(zip, "big.bin");
        ASSERT_TRUE(big) << big.error();
        ASSERT_TRUE(big->has_value());
        EXPECT_EQ(**big, expected);
        auto lead = read_zip_entry(zip, "lead.txt");
        ASSERT_TRUE(lead && lead->has_value());
        EXPECT_EQ(**lead, "hello");
    }
}

TEST_F(ZipTest, ReadsDeflate64EntriesThroughItsOwnDecoder) {
    fs::path script = sandbox.root() / "deflate64.py";
    test::write_file(script, Deflate64Writer);
    fs::path zip = sandbox.root() / "deflate64.zip", expected = sandbox.root() / "expected";
    std::string cmd = fmt::format("python3 '{}' '{}' '{}'", script.string(), zip.string(), expected.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    auto entries = list_zip(zip);
    ASSERT_TRUE(entries) << entries.error();
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"long-matches.bin", "literals-dynamic.txt", "stored-blocks.bin", "plain.txt"}));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto r = read_zip_entry(zip, name);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ(**r, test::read_file(expected / name));
    }

    // A damaged stream is reported, never returned as content.
    std::string bytes = test::read_file(zip);
    for (std::size_t i = 60; i < 400; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    test::write_file(zip, bytes);
    auto damaged = read_zip_entry(zip, "long-matches.bin");
    ASSERT_FALSE(damaged && damaged->has_value());
    EXPECT_NE(damaged.error().find("long-matches.bin"), std::string::npos) << damaged.error();
}

TEST_F(ZipTest, ReadEntryMatchesExactNameOnly) {
    auto zip = make("names.zip", "zipfile", "[('fabric.mod.json', b'{}', 8), ('sub/fabric.mod.json', b'x', 8)]");
    for (const char* absent : {"FABRIC.MOD.JSON", "sub/", "fabric.mod", "/fabric.mod.json"}) {
        SCOPED_TRACE(absent);
        auto r = read_zip_entry(zip, absent);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->has_value());
    }
    auto sub = read_zip_entry(zip, "sub/fabric.mod.json");
    ASSERT_TRUE(sub && sub->has_value());
    EXPECT_EQ(**sub, "x");
}

TEST_F(ZipTest, WalkStopsWhenVisitorSaysSoAndReaderIsSingleUse) {
    auto zip = make("walk.zip", "zipfile", "[('one', b'1', 8), ('two', b'22', 8), ('three', b'333', 8)]");
    std::vector<std::string> seen;
    auto st = for_each_zip_entry(zip, [&](const ZipEntry& e, const ZipEntryRead& read) {
        seen.push_back(e.name);
        if (e.name == "two") {
            auto first = read(WholeEntryCap);
            EXPECT_TRUE(first && *first == "22");
            EXPECT_FALSE(read(WholeEntryCap)); // a second read of the same entry is refused, not silently empty
            return false;
        }
        return true; // "one" is skipped without being read
    });
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST_F(ZipTest, BrokenInputsFailWithMessages) {
    test::write_file(sandbox.root() / "text.jar", "this is not a zip archive at all");
    auto good = make("cut.zip", "zipfile", "[('a.bin', bytes(range(256))*400, 8)]");
    // Cut the archive in the middle of the compressed data and drop the central directory.
    std::string bytes = test::read_file(good);
    test::write_file(sandbox.root() / "cut.zip", bytes.substr(0, bytes.size() / 3));

    for (const char* file : {"missing.zip", "text.jar"}) {
        SCOPED_TRACE(file);
        auto r = list_zip(sandbox.root() / file);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
    }
    auto cut = read_zip_entry(sandbox.root() / "cut.zip", "a.bin");
    EXPECT_FALSE(cut && cut->has_value() && (*cut)->size() == 256u * 400);
}

#ifndef _WIN32
// An archive is whatever the file claims: a FIFO or a device named like a jar fails at once instead
// of holding the walk, and an entry that declares 1.75 GiB but holds five bytes takes five bytes of
// memory, not the declared size reserved before the first byte is read.
TEST_F(ZipTest, ArchivesAndEntriesAreOnlyWhatTheirBytesHold) {
    ASSERT_TRUE(test::make_fifo(sandbox.root() / "pipe.jar"));
    fs::create_symlink("/dev/zero", sandbox.root() / "zero.jar");
    for (const char* file : {"pipe.jar", "zero.jar"}) {
        SCOPED_TRACE(file);
        auto r = list_zip(sandbox.root() / file);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("Not a regular file"), std::string::npos) << r.error();
    }

    // One stored entry "big.bin": five bytes, with 0x70000000 as its uncompressed size.
    const std::string data = "small";
    const std::uint32_t declared = 0x70000000;
    auto u16 = [](std::string& s, std::uint16_t v) { s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8)); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, std::uint16_t(v & 0xFFFF)), u16(s, std::uint16_t(v >> 16)); };
    const std::string name = "big.bin";
    std::string out, central;
    u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
    u32(out, 0), u32(out, std::uint32_t(data.size())), u32(out, declared), u16(out, std::uint16_t(name.size())), u16(out, 0);
    out += name + data;
    u32(central, 0x02014b50), u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0);
    u16(central, 0), u16(central, 0x21), u32(central, 0), u32(central, std::uint32_t(data.size())), u32(central, declared);
    u16(central, std::uint16_t(name.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
    u32(central, 0), u32(central, 0);
    central += name;
    const auto cd_offset = std::uint32_t(out.size());
    out += central;
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, 1), u16(out, 1), u32(out, std::uint32_t(central.size()));
    u32(out, cd_offset), u16(out, 0);
    test::write_file(sandbox.root() / "claims.jar", out);
    {
        test::AddressSpaceLimit limit(512u << 20);
        auto listed = list_zip(sandbox.root() / "claims.jar");
        ASSERT_TRUE(listed) << listed.error();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0].size, declared);
        // Read or refused as damaged, but never the declared size taken up front.
        auto read = read_zip_entry(sandbox.root() / "claims.jar", "big.bin");
        if (read && *read) {
            EXPECT_LE((*read)->size(), data.size());
        }
    }
}

// A descriptor is a few KiB, but a few KiB of Deflate inflate to gigabytes: every whole-entry read
// stops at its cap, holding no more than the cap, whatever the entry declares or holds.
TEST_F(ZipTest, AWholeEntryReadStopsAtItsCap) {
    const fs::path zip = sandbox.root() / "bomb.jar";
    test::write_file(zip, test::zip_inflating_to("fabric.mod.json", 64u << 20));
    ASSERT_LT(fs::file_size(zip), 1u << 20);
    test::AddressSpaceLimit limit(48u << 20);
    auto whole = read_zip_entry(zip, "fabric.mod.json");
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), fmt::format("Entry fabric.mod.json holds more than {} bytes", WholeEntryCap));
    auto small = read_zip_entry(zip, "fabric.mod.json", 4096);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "Entry fabric.mod.json holds more than 4096 bytes");
    // Listing reads no entry, so the archive still lists.
    auto listed = list_zip(zip);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)[0].size, 64u << 20);
}
#endif

} // namespace
} // namespace tolvex::common
