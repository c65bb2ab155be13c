// The companion jars the launcher embeds, read back with the core's ZIP reader and by their
// central directory: the fixed entries in order, Deflate and 1980-01-01 on every entry, the
// manifest, descriptor and mixin configuration of each build, the class-file versions, the icon,
// and the same bytes from a second compile of the same sources.
#include "core/common/zip.hpp"
#include "core/library/companion.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvex::library {
namespace {
namespace fs = std::filesystem;

// What differs between the two builds, and so what each test expects. The class-file major version
// is the Java version plus 44: 17 gives 61 and 21 gives 65.
struct Build {
    CompanionBuild build;
    // Used both as the test instance's suffix and in the file name of the second compile.
    // GoogleTest allows only letters, digits and underscores in such a suffix, which is why the
    // version is written without dots.
    const char* tag;
    const char* mc;
    int class_major;
    int java;
    const char* compatibility;
};
constexpr Build Builds[] = {
    {CompanionBuild::Mc1_20_1, "1_20_1", "1.20.1", 61, 17, "JAVA_17"},
    {CompanionBuild::Mc1_21_1, "1_21_1", "1.21.1", 65, 21, "JAVA_21"},
};

// Compared as a sequence, so a new entry has to be inserted at its exact place. A directory comes
// before its contents, and the nested ElementType class precedes its outer class because $ sorts
// before the dot. Names ending in a slash are the 13 directories counted below, and the names
// ending in .class drive the class-file test.
const std::vector<std::string> ExpectedEntries = {
    "META-INF/", "META-INF/MANIFEST.MF", "fabric.mod.json", "tolvex.mixins.json", "assets/", "assets/tolvex/",
    "assets/tolvex/icon.png", "assets/tolvex/lang/", "assets/tolvex/lang/en_us.json", "assets/tolvex/lang/cs_cz.json",
    "assets/tolvex/lang/sk_sk.json", "assets/tolvex-companion/", "assets/tolvex-companion/lang/",
    "assets/tolvex-companion/lang/en_us.json", "assets/tolvex-companion/lang/cs_cz.json",
    "assets/tolvex-companion/lang/sk_sk.json", "xyz/", "xyz/tolvexlauncher/", "xyz/tolvexlauncher/companion/",
    "xyz/tolvexlauncher/companion/TolvexCompanionClient.class", "xyz/tolvexlauncher/companion/config/",
    "xyz/tolvexlauncher/companion/config/TolvexConfig.class", "xyz/tolvexlauncher/companion/features/",
    "xyz/tolvexlauncher/companion/features/ZoomManager.class", "xyz/tolvexlauncher/companion/gui/",
    "xyz/tolvexlauncher/companion/gui/TolvexHudEditorScreen$ElementType.class",
    "xyz/tolvexlauncher/companion/gui/TolvexHudEditorScreen.class", "xyz/tolvexlauncher/companion/gui/TolvexMenuScreen.class",
    "xyz/tolvexlauncher/companion/mixin/", "xyz/tolvexlauncher/companion/mixin/BossBarHudMixin.class",
    "xyz/tolvexlauncher/companion/mixin/GameMenuScreenMixin.class", "xyz/tolvexlauncher/companion/mixin/GameRendererMixin.class",
    "xyz/tolvexlauncher/companion/mixin/InGameHudMixin.class",
    "xyz/tolvexlauncher/companion/mixin/LightmapTextureManagerMixin.class", "xyz/tolvexlauncher/companion/mixin/WorldMixin.class",
};

// Reads a little-endian number of up to four bytes, starting from the highest byte: 21 00 gives
// 0x0021. The cast to unsigned char prevents sign extension of bytes from 0x80 up, and at() throws
// on a truncated archive where plain indexing would read past the end.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

// The header fields that the ZIP listing does not expose to these tests, with time and date left
// in their packed DOS form.
struct CentralEntry {
    std::string name;
    std::uint16_t method;
    std::uint16_t time;
    std::uint16_t date;
};

// The central directory as stored, independent of the ZIP library.
std::vector<CentralEntry> central_directory(const std::string& zip) {
    // The end record stands at the tail of the archive, so the search runs backwards; the same
    // four bytes could also turn up earlier inside compressed data.
    std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(eocd, std::string::npos);
    // From the end record come the number of entries and then the offset at which the central
    // directory begins.
    std::size_t count = le(zip, eocd + 10, 2);
    std::size_t at = le(zip, eocd + 16, 4);
    std::vector<CentralEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        // The signature is checked for each entry, so a wrong step from the previous one shows up
        // at once and not as odd names later.
        EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
        std::size_t name_len = le(zip, at + 28, 2), extra = le(zip, at + 30, 2), comment = le(zip, at + 32, 2);
        out.push_back({zip.substr(at + 46, name_len), static_cast<std::uint16_t>(le(zip, at + 10, 2)),
                       static_cast<std::uint16_t>(le(zip, at + 12, 2)), static_cast<std::uint16_t>(le(zip, at + 14, 2))});
        // A header is 46 fixed bytes followed by three parts of variable length. For META-INF/
        // with no extra data or comment the step is 46 + 9 = 55.
        at += 46 + name_len + extra + comment;
    }
    return out;
}

// Writes the embedded jar of the build under test to a sandbox file before each test, so that the
// launcher's own ZIP reader can open it by path.
class CompanionJar : public ::testing::TestWithParam<Build> {
protected:
    test::Sandbox sandbox;
    // Initialised from sandbox, so it has to stay declared after it; members are built in order of
    // declaration.
    fs::path jar = sandbox.root() / "companion.jar";
    void SetUp() override { test::write_file(jar, companion_jar_bytes(GetParam().build)); }
    // The reader's result has two layers: the outer one fails when the archive cannot be read, the
    // inner one is empty when there is no such entry. Only the first is reported here. A missing
    // entry comes back as an empty string, which the caller's comparison or size check then
    // rejects.
    std::string entry(const char* name) {
        auto bytes = common::read_zip_entry(jar, name);
        EXPECT_TRUE(bytes) << bytes.error();
        return bytes && *bytes ? **bytes : std::string();
    }
};

TEST_P(CompanionJar, HoldsTheFixedEntriesDeflatedAndDated1980) {
    auto listed = common::list_zip(jar);
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> names;
    int directories = 0;
    for (const auto& e : *listed) {
        names.push_back(e.name);
        // The flag adds 0 or 1, which makes this a count of directories.
        directories += e.is_directory;
    }
    EXPECT_EQ(names, ExpectedEntries);
    EXPECT_EQ(directories, 13);
    // This pass works on the embedded bytes directly and not on the file, so it does not rely on
    // the reader used above.
    for (const auto& e : central_directory(std::string(companion_jar_bytes(GetParam().build)))) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.method, 8);      // Deflate
        // The day is in the low five bits, the month in the next four, and the years since 1980
        // above them: 1 + (1 << 5) + 0 = 33 = 0x21.
        EXPECT_EQ(e.date, 0x0021);   // 1980-01-01
        EXPECT_EQ(e.time, 0);        // 00:00
    }
}

TEST_P(CompanionJar, ManifestDescriptorAndMixinsOfItsBuild) {
    const Build& b = GetParam();
    // Compared as raw text, because a manifest needs its CRLF line endings and the empty line that
    // closes the section. Only the Java version and the game version vary between the builds.
    EXPECT_EQ(entry("META-INF/MANIFEST.MF"),
              fmt::format("Manifest-Version: 1.0\r\nFabric-Jar-Type: classes\r\nTolvex-Jar-Builder-Version: 1.0\r\n"
                          "Build-Jdk-Spec: {}\r\nFabric-Minecraft-Version: {}\r\nFabric-Loader-Version: 0.16.10\r\n"
                          "Fabric-Mixin-Version: 0.15.4+mixin.0.8.7\r\nFabric-Mixin-Group: net.fabricmc\r\n"
                          "Fabric-Mapping-Namespace: intermediary\r\n\r\n",
                          b.java, b.mc));
    // An ordered_json keeps the keys as they stand in the file, where plain nlohmann::json would
    // sort them and hide a change of order.
    auto descriptor = nlohmann::ordered_json::parse(entry("fabric.mod.json"));
    std::vector<std::string> keys;
    for (auto it = descriptor.begin(); it != descriptor.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "id", "version", "name", "description", "authors", "contact",
                                              "license", "icon", "environment", "entrypoints", "mixins", "depends"}));
    EXPECT_EQ(descriptor["id"], "tolvex-companion");
    EXPECT_EQ(descriptor["version"], "0.1.0");
    EXPECT_EQ(descriptor["description"],
              "In-game companion mod for Tolvex Client with Right Shift menu, Zoom, Fullbright, and Client Time.");
    EXPECT_EQ(descriptor["authors"].size(), 2u);
    EXPECT_EQ(descriptor["entrypoints"]["client"][0], "xyz.tolvexlauncher.companion.TolvexCompanionClient");
    EXPECT_EQ(descriptor["depends"], nlohmann::ordered_json::parse(R"({"fabricloader": ">=0.15.0", "minecraft": ">=1.20"})"));
    // Parsing discards whitespace, so the indentation can only be checked on the text itself.
    EXPECT_NE(entry("fabric.mod.json").find("\n  \"schemaVersion\": 1,\n"), std::string::npos) << "two-space indentation";

    auto mixins = nlohmann::ordered_json::parse(entry("tolvex.mixins.json"));
    EXPECT_EQ(mixins["compatibilityLevel"], b.compatibility);
    EXPECT_EQ(mixins["package"], "xyz.tolvexlauncher.companion.mixin");
    EXPECT_EQ(mixins["mixins"], nlohmann::ordered_json::parse(R"(["WorldMixin"])"));
    EXPECT_EQ(mixins["client"], nlohmann::ordered_json::parse(R"(["GameRendererMixin", "LightmapTextureManagerMixin",
        "BossBarHudMixin", "InGameHudMixin", "GameMenuScreenMixin"])"));
    // A target the game version lacks costs that feature, never the game's start.
    EXPECT_EQ(mixins["injectors"]["defaultRequire"], 0);
    EXPECT_EQ(mixins["required"], false);
}

TEST_P(CompanionJar, ClassFilesOfItsJavaVersionLanguagesTwiceAndAnRgbaIcon) {
    for (const auto& name : ExpectedEntries) {
        if (!name.ends_with(".class")) continue;
        SCOPED_TRACE(name);
        std::string bytes = entry(name.c_str());
        ASSERT_GE(bytes.size(), 8u);
        // The magic number that opens a Java class file. The size check above makes sure that
        // bytes 6 and 7 can be read as well.
        EXPECT_EQ(bytes.substr(0, 4), std::string("\xCA\xFE\xBA\xBE", 4));
        // Class files are big-endian, so byte 6 is the high half of the major version: 00 3D is
        // 61. The casts keep a byte from 0x80 up from turning negative.
        EXPECT_EQ((static_cast<unsigned char>(bytes[6]) << 8) | static_cast<unsigned char>(bytes[7]), GetParam().class_major);
    }
    for (const char* lang : {"en_us", "cs_cz", "sk_sk"}) {
        SCOPED_TRACE(lang);
        std::string a = entry(fmt::format("assets/tolvex/lang/{}.json", lang).c_str());
        // The same translations are stored under two asset namespaces, and both copies must stay
        // identical when one of them is edited.
        EXPECT_EQ(a, entry(fmt::format("assets/tolvex-companion/lang/{}.json", lang).c_str()));
        auto doc = nlohmann::ordered_json::parse(a);
        EXPECT_EQ(doc.size(), 7u);
        EXPECT_EQ(doc["key.category.tolvex.main"], "Tolvex Client");
    }
    EXPECT_EQ(nlohmann::ordered_json::parse(entry("assets/tolvex/lang/cs_cz.json"))["key.tolvex.open_menu"], "Otevřít Tolvex Menu");
    std::string png = entry("assets/tolvex/icon.png");
    // The last byte read below is at index 25: 8 of signature, 4 of chunk length, 4 of chunk name,
    // 4 each of width and height, then depth and colour type make 26.
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // The first byte is widened to an unsigned 32-bit value before it is shifted by 24, since in a
    // signed int it could reach the sign bit. The later shifts stay within range.
    auto big_endian = [&](std::size_t at) {
        return (std::uint32_t(static_cast<unsigned char>(png[at])) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(big_endian(16), 64u); // width
    EXPECT_EQ(big_endian(20), 64u); // height
    EXPECT_EQ(png[24], 8); // bits per channel
    EXPECT_EQ(png[25], 6); // RGBA
}

TEST_P(CompanionJar, ASecondCompileOfTheSameSourcesGivesTheSameBytes) {
    // The second jar is read from the build tree and not made by this test, so it has to be built
    // beforehand; the ASSERT names the path when it is absent.
    const fs::path again = fs::path(TOLVEX_BINARY_DIR) / "tests" / "companion" /
                           fmt::format("tolvex-companion-{}-again.jar", GetParam().tag);
    ASSERT_TRUE(fs::exists(again)) << again;
    EXPECT_EQ(test::read_file(again), std::string(companion_jar_bytes(GetParam().build)));
}

INSTANTIATE_TEST_SUITE_P(Builds, CompanionJar, ::testing::ValuesIn(Builds),
                         [](const auto& info) { return std::string(info.param.tag); });

} // namespace
} // namespace tolvex::library
