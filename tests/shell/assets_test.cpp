/*
 * Checks how a request path is turned into a stored, Brotli-compressed asset and a content type.
 * The fixture compresses a small set of files into a table, and serve_asset then picks a key from
 * the request, unpacks the blob and types the result. A path that matches nothing falls back to
 * /index.html, so a table without that entry is the case where an unknown path fails. The content
 * type is also tested by itself, and the last test runs the same lookup on the table built into
 * the program.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace tolvex;

namespace {

// The size variable goes in as the room available and comes back as the bytes written, so the
// buffer must be cut to it afterwards. Without the resize the blob would end in unused zero bytes.
std::vector<unsigned char> compress(const std::string& in) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                      reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// The leading newline and spaces are deliberate input: the page must still be recognised as HTML,
// and must be served with them intact.
const std::string k_index = "\n  <!DOCTYPE html><html><body>app</body></html>";
// The length 8 takes exactly the PNG signature, which is what marks the body as a picture.
const std::string k_png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";
const std::string k_woff2 = "wOF2....font";

// A small table shaped like the front end's build output.
class AssetTableTest : public ::testing::Test {
protected:
    // The map hands the keys over in sorted order, which a binary search over the table depends
    // on.
    void SetUp() override {
        std::map<std::string, std::string> files = {
            {"/index.html", k_index},
            {"/assets/index-abc.js", "export const x = 1;"},
            {"/assets/index-abc.css", "body{background:#0c0c0c}"},
            {"/assets/font.woff2", k_woff2},
            {"/mc-icons/clock_07.png", k_png},
            {"/brand.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
            {"/docs/index.html", "<html>docs</html>"},
            {"/about.html", "<!-- about --><p>about</p>"},
            {"/data.weird", "plain bytes"},
            {"/notes.txt", "just text"},
        };
        for (auto& [k, v] : files) {
            m_keys.push_back(k);
            m_blobs.push_back(compress(v));
        }
        // Entries are made in a second loop, once m_keys and m_blobs have stopped growing. A view
        // taken in the first loop would dangle as soon as either vector reallocated.
        for (std::size_t i = 0; i < m_keys.size(); ++i) m_entries.push_back({m_keys[i], m_blobs[i]});
        m_table = shell::AssetTable(m_entries);
    }
    std::vector<std::string> m_keys;
    std::vector<std::vector<unsigned char>> m_blobs;
    std::vector<shell::AssetEntry> m_entries;
    shell::AssetTable m_table;
};

} // namespace

TEST_F(AssetTableTest, LookupFallbacksAndContentTypes) {
    struct Case {
        std::string path;
        std::string key;
        std::string type;
    };
    // The query or fragment is cut off and percent escapes are decoded before the lookup, so %2E
    // and %2e both give a dot. An exact key comes first; otherwise /about finds /about.html and
    // /docs finds /docs/index.html. When these fail too, the answer is the entry page, and its
    // type is text/html even if the request ended in .png.
    const Case cases[] = {
        {.path = "/", .key = "/index.html", .type = "text/html"},
        {.path = "", .key = "/index.html", .type = "text/html"},
        {.path = "/index.html", .key = "/index.html", .type = "text/html"},
        // A client-side route: settings.html and settings/index.html are absent too.
        {.path = "/settings", .key = "/index.html", .type = "text/html"},
        // clock_07 exists, a picture without frame number does not: the entry page, typed by content.
        {.path = "/mc-icons/clock_07.png", .key = "/mc-icons/clock_07.png", .type = "image/png"},
        {.path = "/mc-icons/clock.png", .key = "/index.html", .type = "text/html"},
        {.path = "/mc-icons/clock_07%2Epng", .key = "/mc-icons/clock_07.png", .type = "image/png"},
        {.path = "/mc-icons/clock_07%2epng", .key = "/mc-icons/clock_07.png", .type = "image/png"},
        {.path = "/assets/index-abc.js?v=3", .key = "/assets/index-abc.js", .type = "text/javascript"},
        {.path = "/assets/index-abc.css#x", .key = "/assets/index-abc.css", .type = "text/css"},
        {.path = "/assets/font.woff2", .key = "/assets/font.woff2", .type = "application/font-woff"},
        {.path = "/brand.svg", .key = "/brand.svg", .type = "image/svg+xml"},
        {.path = "/about", .key = "/about.html", .type = "text/html"},
        {.path = "/docs", .key = "/docs/index.html", .type = "text/html"},
        {.path = "/docs/", .key = "/docs/index.html", .type = "text/html"},
        {.path = "/data.weird", .key = "/data.weird", .type = "application/octet-stream"},
        {.path = "/notes.txt", .key = "/notes.txt", .type = "text/plain"},
        // Lookups are exact and case-sensitive.
        {.path = "/INDEX.HTML", .key = "/index.html", .type = "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = shell::serve_asset(m_table, c.path);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->key, c.key);
        EXPECT_EQ(r->content_type, c.type);
        // The body is compared with a direct read of the expected key, so a right key paired with
        // another entry's bytes would fail.
        EXPECT_EQ(r->body, *m_table.get(c.key));
    }
}

TEST_F(AssetTableTest, EntryPageServedExactlyAsStored) {
    auto r = shell::serve_asset(m_table, "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, k_index);
}

TEST(AssetTable, MissingEntryPageFails) {
    std::vector<unsigned char> blob = compress("x");
    // The blob is a named local declared before the table, so it outlives it.
    shell::AssetEntry only[] = {{"/a.js", blob}};
    shell::AssetTable table(only);
    auto r = shell::serve_asset(table, "/nothing");
    ASSERT_FALSE(r);
    // The message names the path without its leading slash.
    EXPECT_EQ(r.error(), "asset not found: nothing");
    // An exact match does not need the entry page to exist.
    EXPECT_TRUE(shell::serve_asset(table, "/a.js"));
}

TEST(AssetTable, CorruptStreamIsAnErrorNotACrash) {
    // The key is found, but its bytes are no valid Brotli stream. Both the request and the direct
    // read must report this instead of handing out partial data.
    std::vector<unsigned char> junk = {0xff, 0xff, 0xff, 0x00, 0x12};
    shell::AssetEntry only[] = {{"/index.html", junk}};
    shell::AssetTable table(only);
    EXPECT_FALSE(shell::serve_asset(table, "/"));
    EXPECT_FALSE(table.get("/index.html"));
}

TEST(ContentType, ByExtensionAndByContent) {
    struct Case {
        const char* path;
        std::string body;
        const char* type;
    };
    // Leading whitespace and letter case do not hide a page, so /page.txt holding <HTML lang=en>
    // is text/html. An unknown tag such as <anything> proves nothing, and the .js extension
    // decides. A path with neither a known extension nor known content gets
    // application/octet-stream.
    const Case cases[] = {
        {"/a.css", "x", "text/css"},   {"/a.less", "x", "text/css"},   {"/a.sass", "x", "text/css"},
        {"/a.styl", "x", "text/css"},  {"/a.mjs", "x", "text/javascript"}, {"/a.json", "{}", "application/json"},
        {"/a.jsonld", "{}", "application/ld+json"}, {"/a.csv", "a,b", "text/csv"},
        {"/a.ico", "x", "image/vnd.microsoft.icon"}, {"/a.mp4", "x", "video/mp4"}, {"/a.rtf", "x", "application/rtf"},
        {"/a.bin", "x", "application/octet-stream"}, {"/noext", "x", "application/octet-stream"},
        // Content wins over the extension, except for .svg.
        {"/a.js", "<!-- c --><div></div>", "text/html"}, {"/x.svg", "<!DOCTYPE html>", "image/svg+xml"},
        {"/pic", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {"/f.bin", "wOFFxxxx", "application/font-woff"},
        {"/page.txt", "  \n<HTML lang=en>", "text/html"},
        {"/a.js", "<anything>", "text/javascript"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(shell::content_type_for(c.path, c.body), c.type);
    }
}

TEST(Assets, EmbeddedTableHasTheEntryPage) {
    const auto& table = shell::embedded_assets();
    ASSERT_GT(table.size(), 0u);
    auto r = shell::serve_asset(table, "/");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->content_type, "text/html");
    // Keys are sorted, so lookups by binary search find every entry.
    for (const auto& e : table.entries()) EXPECT_EQ(table.find(e.key), &e);
}
