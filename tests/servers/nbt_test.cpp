// The NBT records of level.dat and servers.dat: real game files, files written by independent
// writers (Java's DataOutputStream and GZIPOutputStream, prismarine-nbt), the field rules, and
// hostile input that must fail with a message instead of crashing or allocating without bound.
#include "core/servers/nbt.hpp"

#include "kit.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tolvex::servers {
namespace {
namespace fs = std::filesystem;
using test::NbtBuilder;

// "Nul\0 café € 😀 end" in standard UTF-8: the text the Java fixture writer uses.
const std::string Text = std::string("Nul\0 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end", 23);

fs::path nbt_data(const char* name) { return tolvex::test::sample_data_dir() / "nbt" / name; }

// Wraps tags that are already encoded in a root compound and its "Data" compound. raw adds them as
// they are, so data_tags has to be whole tags with no closing end byte: the first end() closes
// Data and the second the root.
std::string level_with(const std::string& data_tags) {
    NbtBuilder b;
    b.root().compound("Data").raw(data_tags).end().end();
    return b.bytes();
}

TEST(NbtRealFiles, LevelDatsOfRealWorlds) {
    auto modern = read_maybe_gzipped_file(nbt_data("level-1.20.1-server.dat"));
    ASSERT_TRUE(modern) << modern.error();
    auto dat = parse_level_dat(*modern);
    ASSERT_TRUE(dat) << dat.error();
    EXPECT_EQ(dat->data.level_name, "world");
    EXPECT_EQ(dat->data.last_played, 1701335950473);
    ASSERT_TRUE(dat->data.version);
    EXPECT_EQ(dat->data.version->name, "1.20.1");

    auto old = read_maybe_gzipped_file(nbt_data("level-1.8-server.dat"));
    ASSERT_TRUE(old);
    auto old_dat = parse_level_dat(*old);
    ASSERT_TRUE(old_dat) << old_dat.error();
    EXPECT_EQ(old_dat->data.last_played, 1715647151161);
    // A level.dat without a Version compound still parses; the missing tag leaves the optional
    // empty, so it has to be checked before the name is read.
    EXPECT_FALSE(old_dat->data.version);
}

TEST(NbtRealFiles, ServersDatWithIconsAndNonAsciiNames) {
    auto bytes = read_maybe_gzipped_file(nbt_data("servers.dat"));
    ASSERT_TRUE(bytes);
    auto dat = parse_servers_dat(*bytes);
    ASSERT_TRUE(dat) << dat.error();
    ASSERT_EQ(dat->servers.size(), 7u);
    int without_icon = 0, explicit_port = 0;
    for (const auto& s : dat->servers) {
        EXPECT_FALSE(s.name.empty());
        EXPECT_FALSE(s.ip.empty());
        if (!s.icon) ++without_icon;
        if (s.ip.ends_with(":25565")) ++explicit_port;
    }
    EXPECT_EQ(without_icon, 1);
    EXPECT_EQ(explicit_port, 1);
    // Written back and read again, the records are the same.
    auto written = write_servers_dat(*dat);
    ASSERT_TRUE(written);
    auto again = parse_servers_dat(*written);
    ASSERT_TRUE(again);
    // The icons compare as optionals, so the one server without an icon has to come back with none
    // and not with an empty string.
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(again->servers[i].name, dat->servers[i].name);
        EXPECT_EQ(again->servers[i].icon, dat->servers[i].icon);
    }
}

TEST(NbtRealFiles, OtherFilesFailWithTheReadersMessage) {
    auto big = read_maybe_gzipped_file(nbt_data("bigtest.nbt.gz"));
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, tolvex::test::read_file(nbt_data("bigtest.nbt")));
    EXPECT_EQ(parse_level_dat(*big).error(), "missing field `Data`");
    // bigtest's root has no "servers": an empty list, its other tags all skipped.
    auto servers = parse_servers_dat(*big);
    ASSERT_TRUE(servers) << servers.error();
    EXPECT_TRUE(servers->servers.empty());
    auto bedrock = read_maybe_gzipped_file(nbt_data("bedrock-level-le.dat"));
    ASSERT_TRUE(bedrock);
    EXPECT_FALSE(parse_level_dat(*bedrock));
}

TEST(NbtLevelDat, FieldRules) {
    struct Case {
        const char* what;
        std::string data;
        std::string error; // empty: parses
    };
    // The checks after the loop pick rows 0, 1, 2 and 10 by index, so a new row belongs at the
    // end. An integer of another width is accepted when its value fits the field: Short 1 fits an
    // i8, Short 300 is past 127, and 1 << 40 is past an i32. The Float row writes four zero bytes,
    // so it is the type and not the value that is refused.
    const Case cases[] = {
        {"only LevelName", NbtBuilder().str("LevelName", "W").bytes(), ""},
        {"LastPlayed as Int", NbtBuilder().tag(3, "LastPlayed").i32(77).bytes(), ""},
        {"hardcore as Short 1", NbtBuilder().tag(2, "hardcore").i16(1).bytes(), ""},
        {"hardcore as Short 300", NbtBuilder().tag(2, "hardcore").i16(300).bytes(),
         "invalid value: integer `300`, expected i8"},
        {"GameType as Long past i32", NbtBuilder().tag(4, "GameType").i64(1LL << 40).bytes(),
         "invalid value: integer `1099511627776`, expected i32"},
        {"hardcore as Float", NbtBuilder().tag(5, "hardcore").i32(0).bytes(), "invalid type: float, expected i8"},
        {"LevelName as Int", NbtBuilder().tag(3, "LevelName").i32(1).bytes(), "invalid type: int, expected a string"},
        {"LevelName twice", NbtBuilder().str("LevelName", "a").str("LevelName", "b").bytes(),
         "duplicate field `LevelName`"},
        {"Version as String", NbtBuilder().str("Version", "1.20").bytes(),
         "invalid type: string, expected struct LevelVersionTag"},
        {"Version Name twice", NbtBuilder().compound("Version").str("Name", "a").str("Name", "b").end().bytes(),
         "duplicate field `Name`"},
        {"lower-case levelname and capital Hardcore are other tags",
         NbtBuilder().str("levelname", "x").tag(1, "Hardcore").byte(1).bytes(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parse_level_dat(level_with(c.data));
        if (c.error.empty()) ASSERT_TRUE(r) << r.error();
        else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
    auto only_name = parse_level_dat(level_with(cases[0].data));
    EXPECT_EQ(only_name->data.last_played, 0);
    EXPECT_EQ(only_name->data.game_type, 0);
    EXPECT_EQ(only_name->data.hardcore, 0);
    EXPECT_FALSE(only_name->data.version);
    EXPECT_EQ(parse_level_dat(level_with(cases[1].data))->data.last_played, 77);
    EXPECT_EQ(parse_level_dat(level_with(cases[2].data))->data.hardcore, 1);
    // Tag names match by exact case, so both tags of row 10 are skipped as unknown and the fields
    // keep their defaults.
    auto other_case = parse_level_dat(level_with(cases[10].data));
    EXPECT_EQ(other_case->data.level_name, "");
    EXPECT_EQ(other_case->data.hardcore, 0);
    // An empty Version compound counts as present: the optional is set and only its name is empty,
    // unlike row 0, where there is no Version at all.
    auto no_name = parse_level_dat(level_with(NbtBuilder().compound("Version").end().bytes()));
    ASSERT_TRUE(no_name && no_name->data.version);
    EXPECT_EQ(no_name->data.version->name, "");

    EXPECT_EQ(parse_level_dat(NbtBuilder().root().end().bytes()).error(), "missing field `Data`");
    NbtBuilder twice;
    twice.root().compound("Data").end().compound("Data").end().end();
    EXPECT_EQ(parse_level_dat(twice.bytes()).error(), "duplicate field `Data`");
}

TEST(NbtServersDat, EntriesAndDefaults) {
    EXPECT_TRUE(parse_servers_dat(NbtBuilder().root().end().bytes())->servers.empty());
    NbtBuilder empty_list;
    empty_list.root().tag(9, "servers").byte(0).i32(0).end();
    EXPECT_TRUE(parse_servers_dat(empty_list.bytes())->servers.empty());

    NbtBuilder b;
    // Elements of a list carry no type byte or name of their own, so after the element type 10
    // (compound) and the count 2, each entry is just its tags and an end byte. The next two lines
    // are one entry each, and the last end() closes the root.
    b.root().tag(9, "servers").byte(10).i32(2);
    b.str("name", "A").str("ip", "a.test").tag(1, "hidden").byte(0).end();
    b.str("ip", "b.test").str("icon", "").end();
    b.end();
    auto dat = parse_servers_dat(b.bytes());
    ASSERT_TRUE(dat) << dat.error();
    ASSERT_EQ(dat->servers.size(), 2u);
    EXPECT_FALSE(dat->servers[0].icon);
    EXPECT_EQ(dat->servers[1].name, "");
    // An empty icon string stays apart from a missing one: the first entry has no icon tag and
    // reads as no value, the second has one of length 0 and reads as an empty string.
    ASSERT_TRUE(dat->servers[1].icon);
    EXPECT_EQ(*dat->servers[1].icon, "");

    NbtBuilder wrong;
    wrong.root().tag(9, "servers").byte(8).i32(1).raw_string("x").end();
    EXPECT_EQ(parse_servers_dat(wrong.bytes()).error(), "invalid type: string, expected struct NbtServer");
}

TEST(NbtGzip, CompressedInputAndFiles) {
    tolvex::test::Sandbox box;
    std::string plain = level_with(NbtBuilder().str("LevelName", "W").bytes());
    std::string packed = gzip(plain);
    // A buffer still compressed is refused by the parser even though the rest would be valid.
    EXPECT_EQ(parse_level_dat(packed).error(), "the data is gzip-compressed NBT; it must be decompressed first");
    // A file compressed twice: one layer comes off, the parser refuses the second.
    tolvex::test::write_file(box.root() / "twice.dat", gzip(packed));
    auto once = read_maybe_gzipped_file(box.root() / "twice.dat");
    ASSERT_TRUE(once);
    EXPECT_FALSE(parse_servers_dat(*once));
    // A one-byte file is returned unchanged and then fails to parse.
    tolvex::test::write_file(box.root() / "one.dat", "\x1F");
    // 1F is the first byte of the two-byte gzip mark 1F 8B; one byte alone cannot be a stream, so
    // the reader must not try to inflate it.
    EXPECT_EQ(*read_maybe_gzipped_file(box.root() / "one.dat"), "\x1F");
    EXPECT_FALSE(parse_servers_dat("\x1F"));
    EXPECT_FALSE(read_maybe_gzipped_file(box.root() / "missing.dat"));
    // Damaged streams: a cut one, a bad checksum.
    EXPECT_FALSE(gunzip(packed.substr(0, packed.size() / 2)));
    std::string bad_crc = packed;
    // A gzip stream ends with a four-byte CRC-32 and a four-byte length, so the fifth byte from
    // the end is the last one of the checksum. XOR with a value other than zero is sure to change
    // it.
    bad_crc[bad_crc.size() - 5] ^= 0x55;
    EXPECT_FALSE(gunzip(bad_crc));
    EXPECT_FALSE(gunzip(plain));
}

TEST(NbtHostile, BoundedFailures) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    NbtBuilder deep;
    deep.root().tag(9, "deep");
    // Each pass writes five bytes, element type 9 (list) and a count of 1, so every list holds one
    // more list. 3,000 bytes are thus enough for 600 levels, and the byte list of length 0 after
    // the loop is the innermost.
    for (int i = 0; i < 600; ++i) deep.byte(9).i32(1);
    deep.byte(1).i32(0);
    NbtBuilder deep_compounds;
    deep_compounds.root();
    for (int i = 0; i < 600; ++i) deep_compounds.compound("c");
    // Both parsers must refuse each row. A root without "servers" normally reads as an empty list,
    // so where the bad tag has another name, parse_servers_dat has to notice it while skipping.
    // The invalid text row holds the bad byte FF twice, once where each parser reads a string. The
    // list of 1,000,000 compounds has a single byte behind it, though each compound needs at least
    // one.
    const Case cases[] = {
        {"empty", ""},
        {"root is a list", NbtBuilder().tag(9, "").byte(0).i32(0).bytes()},
        {"unknown tag type", NbtBuilder().root().tag(13, "x").bytes()},
        {"truncated string", NbtBuilder().root().tag(8, "s").i16(100).raw("abc").bytes()},
        {"no end", NbtBuilder().root().str("a", "b").bytes()},
        {"array longer than the bytes left", NbtBuilder().root().tag(7, "a").i32(0x7FFFFFFF).bytes()},
        {"list longer than the bytes left", NbtBuilder().root().tag(9, "l").byte(10).i32(1000000).end().bytes()},
        {"negative array length", NbtBuilder().root().tag(11, "a").i32(-1).bytes()},
        {"list past ten million", NbtBuilder().root().tag(9, "l").byte(1).i32(10000001).bytes()},
        {"servers list past the bytes left", NbtBuilder().root().tag(9, "servers").byte(10).i32(0x7FFFFFFF).bytes()},
        {"lists nested 600 deep", deep.bytes()},
        {"compounds nested 600 deep", deep_compounds.bytes()},
        {"invalid text", NbtBuilder()
                             .root()
                             .compound("Data").str("LevelName", "\xFF").end()
                             .tag(9, "servers").byte(10).i32(1).str("name", "\xFF").end()
                             .end()
                             .bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto level = parse_level_dat(c.bytes);
        EXPECT_FALSE(level);
        auto servers = parse_servers_dat(c.bytes);
        EXPECT_FALSE(servers);
        if (!servers) {
            EXPECT_FALSE(servers.error().empty());
        }
    }
    // A gzip bomb: 80 MiB of zeros inflates past the cap and is refused.
    auto bomb = gunzip(gzip(std::string(80u * 1024 * 1024, '\0')));
    ASSERT_FALSE(bomb);
    EXPECT_NE(bomb.error().find("inflates past"), std::string::npos);
}

TEST(NbtText, ModifiedUtf8BothWays) {
    struct Case {
        const char* what;
        std::string modified;
        std::optional<std::string> utf8;
    };
    // A row without a value in utf8 must be refused. Modified UTF-8 writes NUL as the two bytes C0
    // 80 and a character past U+FFFF as two three-byte surrogates; the decoder also takes the
    // standard four-byte form, and both forms of the emoji give the same text. Half a pair stands
    // for no character, so a lone surrogate is an error.
    const Case cases[] = {
        {"ASCII", "abc", "abc"},
        {"NUL as C0 80", "a\xC0\x80z", std::string("a\0z", 3)},
        {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
        {"standard four-byte from other writers", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", "\xED\xA0\xBDx", std::nullopt},
        {"lone low surrogate", "\xED\xB8\x80", std::nullopt},
        {"cut sequence", "\xE2\x82", std::nullopt},
        {"stray continuation", "\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = decode_modified_utf8(c.modified);
        EXPECT_EQ(r ? std::optional<std::string>(*r) : std::nullopt, c.utf8);
    }
    EXPECT_EQ(encode_modified_utf8(std::string("a\0z", 3)), "a\xC0\x80z");
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give the surrogate D83D and its
    // lower ten 0x200 give DE00. Each is then written as three bytes: ED A0 BD and ED B8 80.
    EXPECT_EQ(encode_modified_utf8("\xF0\x9F\x98\x80"), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(*decode_modified_utf8(encode_modified_utf8(Text)), Text);
}

TEST(NbtWriter, ServersDatLayout) {
    // The length is passed because the literal would otherwise end at its first zero byte. The 19
    // bytes are 3 for the root's type and empty name, 10 for the list's type, name length and
    // name, 5 for element type and count, and the root's end byte.
    EXPECT_EQ(*write_servers_dat({}), std::string("\x0A\x00\x00\x09\x00\x07servers\x00\x00\x00\x00\x00\x00", 19));
    ServersDat one{{NbtServer{"N", "h", std::nullopt}}};
    // 18 bytes up to the count as above, 10 for name, 8 for ip, then one end byte for the entry
    // and one for the root make 38. A server without an icon gets no icon tag.
    EXPECT_EQ(*write_servers_dat(one), std::string("\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01"
                                                   "\x08\x00\x04name\x00\x01N"
                                                   "\x08\x00\x02ip\x00\x01h"
                                                   "\x00\x00",
                                                   38));
    // A string's length is stored in two bytes, so 65535 is the most it can be; 70000 cut to 16
    // bits would be written as 4464 and spoil all that follows. The writer fails instead and names
    // the field.
    ServersDat huge{{NbtServer{"N", "h", std::string(70000, 'A')}}};
    EXPECT_EQ(write_servers_dat(huge).error(), "NBT string too long (70000 bytes): icon");
}

// Java's own writer: modified UTF-8 strings and gzip exactly as the game produces them.
TEST(NbtPeers, JavaWrittenFiles) {
    tolvex::test::Sandbox box;
    auto out = box.root() / "java";
    auto r = tolvex::test::run_command("java " +
                                       test::shell_quote(TOLVEX_SOURCE_DIR "/tests/servers/java/NbtFixtures.java") +
                                       " " + test::shell_quote(out.string()) + " 2>&1");
    // 127 is the shell's status for a command it cannot find. Other failures go on to the ASSERT
    // below, whose message holds Java's error text because stderr was joined to the output.
    if (r.status == 127 || r.status == -1) GTEST_SKIP() << "java is not installed";
    ASSERT_EQ(r.status, 0) << r.out;
    // Java puts a two-byte length before the string; substr(2) drops it so that only the encoded
    // characters are compared.
    EXPECT_EQ(tolvex::test::read_file(out / "text.bin").substr(2), encode_modified_utf8(Text));

    auto level = read_maybe_gzipped_file(out / "level.dat");
    ASSERT_TRUE(level) << level.error();
    auto dat = parse_level_dat(*level);
    ASSERT_TRUE(dat) << dat.error();
    EXPECT_EQ(dat->data.level_name, Text);
    EXPECT_EQ(dat->data.last_played, 1700000000);
    EXPECT_EQ(dat->data.hardcore, 1);
    EXPECT_EQ(dat->data.game_type, 3);
    EXPECT_EQ(dat->data.version->name, "1.20.1");

    auto servers = read_maybe_gzipped_file(out / "servers.dat");
    ASSERT_TRUE(servers);
    auto list = parse_servers_dat(*servers);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->servers.size(), 2u);
    EXPECT_EQ(list->servers[0].name, Text);
    EXPECT_EQ(list->servers[0].ip, "java.test:25566");
    EXPECT_EQ(list->servers[1].name, "Second");
    EXPECT_EQ(list->servers[1].icon, std::optional<std::string>(""));
}

// prismarine-nbt writes fixtures we read, and reads back the servers.dat we write.
TEST(NbtPeers, PrismarineNbtBothWays) {
    if (!test::node_peers_installed()) GTEST_SKIP() << "tests/servers/node has no node_modules (npm ci)";
    tolvex::test::Sandbox box;
    auto servers_path = box.root() / "p-servers.dat";
    auto level_path = box.root() / "p-level.dat";
    ASSERT_TRUE(test::run_nbt_peer("write-servers " + test::shell_quote(servers_path.string())));
    ASSERT_TRUE(test::run_nbt_peer("write-level " + test::shell_quote(level_path.string())));

    auto level = read_maybe_gzipped_file(level_path);
    ASSERT_TRUE(level);
    auto dat = parse_level_dat(*level);
    ASSERT_TRUE(dat) << dat.error();
    EXPECT_EQ(dat->data.level_name, "Prismarine World");
    EXPECT_EQ(dat->data.last_played, 1701598461952);
    EXPECT_EQ(dat->data.game_type, 1);
    EXPECT_EQ(dat->data.version->name, "1.21.4");

    auto bytes = read_maybe_gzipped_file(servers_path);
    ASSERT_TRUE(bytes);
    auto list = parse_servers_dat(*bytes);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->servers.size(), 4u);
    // The literal is split after \xAF because a hex escape takes every hex digit that follows, and
    // the c of "code" is one. The emoji must come out in the four-byte form whichever form the
    // peer wrote.
    EXPECT_EQ(list->servers[0].name, "\xC3\x9Cn\xC3\xAF" "code \xE2\x9C\x93 \xF0\x9F\x98\x80");

    // Ours, read by the peer. prismarine-nbt decodes strings as standard UTF-8, which agrees with
    // modified UTF-8 for every character but U+0000 and those past U+FFFF, so the names keep to those.
    const std::string name = "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x9C\x93";
    ServersDat mine{{NbtServer{name, "ours.test:25570", "data:image/png;base64,AA=="}, NbtServer{"Plain", "p.test", {}}}};
    auto written = write_servers_dat(mine);
    ASSERT_TRUE(written);
    auto ours = box.root() / "ours.dat";
    tolvex::test::write_file(ours, *written);
    auto read_back = test::run_nbt_peer("read " + test::shell_quote(ours.string()));
    ASSERT_TRUE(read_back);
    auto json = nlohmann::json::parse(*read_back);
    ASSERT_EQ(json["value"]["servers"].size(), 2u);
    EXPECT_EQ(json["value"]["servers"][0]["ip"], "ours.test:25570");
    EXPECT_EQ(json["value"]["servers"][0]["icon"], "data:image/png;base64,AA==");
    EXPECT_EQ(json["value"]["servers"][1]["name"], "Plain");
    // The {} of the second server gave it no icon; the writer must leave the tag out and not write
    // an empty string. contains looks without adding a key, as operator[] would here.
    EXPECT_FALSE(json["value"]["servers"][1].contains("icon"));
    EXPECT_EQ(json["value"]["servers"][0]["name"], name);
}

} // namespace
} // namespace tolvex::servers
