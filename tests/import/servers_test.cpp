// The saved-servers import against servers.dat files written by an independent writer
// (prismarine-nbt) and read back by it.
#include "core/import/import.hpp"
#include "import/kit.hpp"
#include "support/run_command.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tolvex::import {
namespace {

namespace fs = std::filesystem;

// Exercises the merge of one servers.dat into another, from the plan's rows to the bytes left on
// disk. Node scripts run by shell command turn a JSON spec into the source and own files, the code
// under test runs through a command call or a direct function call, and another script turns the
// outcome back into JSON. Paths are shared through the fixture: the source is named in each
// command, while the own file is found from the sandbox. Tests that need exact bytes, such as
// those for failures, read the file directly instead.
fs::path peers() { return fs::path(TOLVEX_SOURCE_DIR) / "tests"; }

// The error_code overload makes an unreadable path count as not installed instead of throwing.
bool peers_installed() {
    std::error_code ec;
    return fs::exists(peers() / "servers" / "node" / "node_modules" / "prismarine-nbt", ec);
}

class ServersImportTest : public test::SandboxTest {
protected:
    // A skip raised in SetUp keeps the test body from running, so a machine without the node
    // packages reports skipped tests, not failures.
    void SetUp() override {
        if (!peers_installed()) GTEST_SKIP() << "tests/servers/node has no node_modules (npm ci)";
    }
    // The commands never receive this path, so it has to match the place where the import looks
    // for its own file.
    fs::path own() const { return sandbox.app_dir() / "minecraft" / "servers.dat"; }
    fs::path theirs() const { return sandbox.home() / "other" / "servers.dat"; }

    // The whole spec travels as one shell-quoted JSON argument. An ASSERT here returns from this
    // helper only: the calling test carries on after a failed write, with the failure already
    // recorded.
    void write(const fs::path& file, const json::Value& spec) {
        fs::create_directories(file.parent_path());
        auto r = test::run_linux_command(fmt::format("node {} {} {}", test::shell_quote(test::command_path(peers() / "import" / "node" / "servers_writer.js")),
                                               test::shell_quote(test::command_path(file)), test::shell_quote(spec.dump())));
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // The file as the independent reader sees it (its simplified JSON value).
    json::Value read_back(const fs::path& file) {
        auto r = test::run_linux_command(fmt::format("node {} read {}", test::shell_quote(test::command_path(peers() / "servers" / "node" / "nbt_peer.js")),
                                               test::shell_quote(test::command_path(file))));
        // EXPECT is used because ASSERT needs a function that returns void. When the output does
        // not parse, a default value is returned and the caller's comparison fails as well.
        EXPECT_EQ(r.status, 0) << r.out;
        auto v = json::parse(r.out);
        EXPECT_TRUE(v) << r.out;
        return v ? (*v)["value"] : json::Value();
    }
    // Decisions are pasted into the arguments as raw JSON, so callers must pass a well-formed
    // list. The command's error text is handed on unchanged, which lets the tests compare it
    // exactly.
    Result<std::uint64_t> merge(const std::string& decisions) {
        auto r = test::call("cmd_apply_import_servers", fmt::format(R"({{"serversPath":{},"decisions":{}}})",
                                                                    test::quoted(theirs()), decisions));
        if (!r) return fail(r.error());
        return r->get<std::uint64_t>();
    }
};

TEST_F(ServersImportTest, PlanRows) {
    // Five entries give three rows: the one with an empty name and the one with no name tag are
    // left out. The two entries sharing an address both stay, so a key is not unique among the
    // rows.
    write(theirs(), {{"servers",
                      {{{"name", "Mixed"}, {"ip", "Play.Example.TEST"}},
                       {{"name", "Port"}, {"ip", "mc.test:25565"}},
                       {{"name", ""}, {"ip", "nameless.test"}},
                       {{"ip", "no-name-tag.test"}},
                       {{"name", "Again"}, {"ip", "Play.Example.TEST"}}}}});
    // Without an own file nothing conflicts.
    EXPECT_EQ(test::text(test::call("cmd_plan_import_servers",
                                    fmt::format(R"({{"serversPath":{}}})", test::quoted(theirs())))),
              R"([{"key":"Play.Example.TEST","label":"Mixed","conflict":false,"sizeBytes":null},)"
              R"({"key":"mc.test:25565","label":"Port","conflict":false,"sizeBytes":null},)"
              R"({"key":"Play.Example.TEST","label":"Again","conflict":false,"sizeBytes":null}])");
    // The own address differs from the source's in letter case only and must still conflict. The
    // own mc.test must not match mc.test:25565.
    write(own(), {{"gzip", true}, {"servers", {{{"name", "Mine"}, {"ip", "play.example.test"}}, {{"name", "M"}, {"ip", "mc.test"}}}}});
    auto rows = plan_import_servers(theirs());
    ASSERT_TRUE(rows) << rows.error();
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_TRUE((*rows)[0].conflict);
    EXPECT_FALSE((*rows)[1].conflict); // the explicit default port is another address
    EXPECT_TRUE((*rows)[2].conflict);

    // The explicit length keeps the zero byte, which would otherwise end the string after one
    // byte.
    test::write_file(theirs(), std::string("\x0a\x00", 2));
    auto broken = plan_import_servers(theirs());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("servers.dat NBT error: ")) << broken.error();
    auto missing = plan_import_servers(sandbox.home() / "none.dat");
    ASSERT_FALSE(missing);
    // The system's text for a missing file, in its own words: error 2 on both systems.
    EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();
}

TEST_F(ServersImportTest, MergeKeepsOtherTagsAndFollowsTheDecisions) {
    // The tag beside the list and the flags inside the entries are there to show what survives an
    // overwrite. Two own entries share dup.test apart from case, so the overwrite has to choose
    // between them.
    write(own(), {{"rootExtra", {{"version", 3}}},
                  {"servers",
                   {{{"name", "Mine"}, {"ip", "play.example.test"}, {"icon", "T0xE"}, {"flags", {{"acceptTextures", 1}}}},
                    {{"name", "Twice 1"}, {"ip", "dup.test"}},
                    {{"name", "Twice 2"}, {"ip", "DUP.test"}, {"flags", {{"hidden", 1}}}}}}});
    write(theirs(), {{"servers",
                      {{{"name", "Theirs"}, {"ip", "Play.Example.TEST"}, {"icon", "data:image/png;base64,TkVX"}, {"flags", {{"hidden", 0}}}},
                       {{"name", "Copied"}, {"ip", "new.test"}, {"icon", "QkFSRQ=="}},
                       {{"name", "Dup"}, {"ip", "dup.test"}},
                       {{"name", "Plain"}, {"ip", "plain.test"}}}}});
    // Seven decisions in the order they are applied. The second plain.test overwrite meets the
    // entry the first one added, PLAIN.test differs in case from the source key, and the closing
    // skip comes after its address was already overwritten.
    auto n = merge(R"([["Play.Example.TEST","overwrite"],["new.test","copy"],["dup.test","overwrite"],)"
                   R"(["plain.test","overwrite"],["plain.test","overwrite"],["PLAIN.test","copy"],["Play.Example.TEST","skip"]])");
    ASSERT_TRUE(n) << n.error();
    // Counts decisions carried out, not entries: plain.test counts twice though it leaves one
    // entry, while PLAIN.test and the skip count nothing.
    EXPECT_EQ(*n, 5u);
    // An overwrite takes name, address and icon from the source but keeps the own flags:
    // acceptTextures stays and the source's hidden 0 is not brought in. Of the two dup.test
    // entries the later one is replaced. The icon loses its data prefix, and the root's version
    // tag is still there.
    EXPECT_EQ(read_back(own()), json::Value::parse(R"({"servers":[
        {"name":"Theirs","ip":"Play.Example.TEST","icon":"TkVX","acceptTextures":1},
        {"name":"Twice 1","ip":"dup.test"},
        {"name":"Dup","ip":"dup.test","hidden":1},
        {"name":"Copied","ip":"new.test","icon":"QkFSRQ=="},
        {"name":"Plain","ip":"plain.test"}],"version":3})"));
    // The status text outlives the command, with both numbers at zero.
    EXPECT_EQ(import_status_snapshot(), (ImportStatus{"Merging saved servers", 0, 0}));
}

TEST_F(ServersImportTest, NoOwnFileAndAllSkipped) {
    write(theirs(), {{"servers", {{{"name", "A"}, {"ip", "a.test"}}}}});
    ASSERT_EQ(merge(R"([["a.test","copy"]])"), Result<std::uint64_t>(1));
    const std::string bytes = test::read_file(own());
    const std::string head("\x0a\x00\x00\x09\x00\x07servers\x0a\x00\x00\x00\x01", 18);
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    EXPECT_EQ(read_back(own()), json::Value::parse(R"({"servers":[{"name":"A","ip":"a.test"}]})"));

    fs::remove(own());
    // Even when every decision is a skip, the file is created, holding an empty list.
    ASSERT_EQ(merge(R"([["a.test","skip"]])"), Result<std::uint64_t>(0));
    EXPECT_EQ(test::read_file(own()), std::string("\x0a\x00\x00\x09\x00\x07servers\x00\x00\x00\x00\x00\x00", 19));
}

TEST_F(ServersImportTest, FailuresWriteNothing) {
    write(own(), {{"servers", {{{"name", "Mine"}, {"ip", "mine.test"}}}}});
    // Kept as raw bytes, so even a rewrite with equal content but another encoding would be
    // noticed.
    const std::string before = test::read_file(own());
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string error_prefix;
        // The system's own text differs between systems; its end, the error number, does not.
        std::string error_suffix = "";
    };
    // Each prepare step replaces or removes the source only. An empty prefix or suffix checks
    // nothing, so the damaged gzip case asserts just the refusal and the untouched own file.
    const std::vector<Case> cases = {
        {"source undecodable", [&] { test::write_file(theirs(), "not nbt at all"); },
         "servers.dat NBT error: "},
        {"source missing", [&] { fs::remove(theirs()); }, "", " (os error 2)"},
        {"source gzip damaged",
         [&] { test::write_file(theirs(), std::string("\x1f\x8b\x08\x00garbage", 12)); }, ""},
        // A name is written as the list shows it (64 characters at most); an address is written as
        // it is, and one too long for the format once written refuses the merge.
        {"address too long once written",
         [&] {
             // This 16383 must equal the loop count that builds the long address below, because
             // the decision finds its entry by that text.
             write(theirs(), {{"servers", {{{"name", "x"}, {"ip", "l"}, {"ipEmoji", 16383}}}}});
         },
         "NBT string too long ("},
    };
    std::string long_ip = "l"; // 65,533 bytes in UTF-8, 98,299 in the format's encoding
    // Each pass adds four bytes of UTF-8, which become six in the format: 1 + 16383 * 4 = 65533
    // fits a two-byte length (65535 at most), 1 + 16383 * 6 = 98299 does not.
    for (int i = 0; i < 16383; ++i)
        long_ip += "\xF0\x9F\x98\x80";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        auto n = merge(fmt::format(R"([[{},"copy"],["a.test","copy"]])", json::Value(long_ip).dump()));
        ASSERT_FALSE(n);
        if (!c.error_prefix.empty()) {
            EXPECT_TRUE(n.error().starts_with(c.error_prefix)) << n.error();
        }
        EXPECT_TRUE(n.error().ends_with(c.error_suffix)) << n.error();
        EXPECT_EQ(test::read_file(own()), before);
    }
    // An own file that does not decode is left as it is.
    write(theirs(), {{"servers", {{{"name", "A"}, {"ip", "a.test"}}}}});
    // The source is valid by now, so the error below can only come from the own file; both files
    // share the same error prefix.
    test::write_file(own(), "broken");
    auto n = merge(R"([["a.test","copy"]])");
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().starts_with("servers.dat NBT error: ")) << n.error();
    EXPECT_EQ(test::read_file(own()), "broken");
}

TEST_F(ServersImportTest, AnIconTooLongForTheFormatIsLeftOut) {
    // 16,383 four-byte characters fit as read (65,532 bytes) but need 98,298 bytes once written as
    // the format's surrogate pairs.
    std::string icon;
    for (int i = 0; i < 16383; ++i) icon += "😀";
    write(theirs(), {{"servers", {{{"name", "Big icon"}, {"ip", "icon.test"}, {"icon", icon}}}}});
    ASSERT_EQ(merge(R"([["icon.test","copy"]])"), Result<std::uint64_t>(1));
    // Unlike an address that is too long, the icon costs only itself: the entry is still merged
    // and counted.
    EXPECT_EQ(read_back(own()), json::Value::parse(R"({"servers":[{"name":"Big icon","ip":"icon.test"}]})"));
}

TEST_F(ServersImportTest, TheRealServersFile) {
    fs::create_directories(theirs().parent_path());
    fs::copy_file(test::sample_data_dir() / "nbt" / "servers.dat", theirs());
    auto rows = plan_import_servers(theirs());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), 7u);
    std::string all = "[";
    // The bracket is already in the text, so a size above 1 means an earlier pair was added and a
    // comma is due. Dumping the key escapes it for JSON.
    for (const auto& r : *rows) all += fmt::format("{}[{},\"copy\"]", all.size() > 1 ? "," : "", json::Value(r.key).dump());
    all += "]";
    ASSERT_EQ(merge(all), Result<std::uint64_t>(7));
    // Every entry the independent reader sees in the source comes through with its fields.
    auto source = read_back(theirs());
    auto merged = read_back(own());
    ASSERT_EQ(merged["servers"].size(), 7u);
    // Matching by index works because there was no own file before and the decisions follow the
    // order of the rows.
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(merged["servers"][i]["name"], source["servers"][i]["name"]);
        EXPECT_EQ(merged["servers"][i]["ip"], source["servers"][i]["ip"]);
        // Icons are compared by presence only, since a merge can change their text, as with the
        // data prefix above.
        EXPECT_EQ(merged["servers"][i].contains("icon"), source["servers"][i].contains("icon"));
    }
}

} // namespace
} // namespace tolvex::import
