// The catalogue records and requests: strict reading, the written form, query encoding against
// Node's URLSearchParams, and the request failure texts.
#include "catalogue/fake_catalogue.hpp"
#include "catalogue/node_encoding.hpp"
#include "core/catalogue/catalogue.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tolvex::catalogue {
namespace {

namespace fs = std::filesystem;
using test::FakeCatalogue;

// Exercises the catalogue code at two levels. The plain tests feed literal JSON to the readers,
// writers and the dependency scan, while the fixture tests send real HTTP requests to a local fake
// and look at both ends: the value or error text that comes back, and the path and query the
// server recorded. Query strings are built once by the C++ encoder and once by Node, then compared
// by index. The request functions take no host argument; it comes from TOLVEX_MODRINTH_API_BASE,
// so a test that changes that variable redirects the requests that follow it.
TEST(CatalogueRecords, VersionReplies) {
    const std::string file = R"({"url":"u","filename":"f.jar","primary":true,"hashes":{}})";
    // The verdict is a plain bool: why a body is refused is not compared here, unlike in
    // ProjectAndSearchReplies.
    struct Case {
        std::string name;
        std::string body;
        bool reads;
    };
    // Keys outside the record are skipped however deeply their values nest, but a known key given
    // twice refuses the record. One unreadable element refuses the whole list instead of being
    // dropped from it, and so does text after the closing bracket.
    const std::vector<Case> cases = {
        {"minimal", R"([{"id":"a","project_id":"p","version_number":"1","game_versions":[],"loaders":[],"files":[]}])", true},
        {"extra keys skipped", R"([{"id":"a","project_id":"p","version_number":"1","game_versions":["1.20.1"],"loaders":["fabric"],"files":[)" + file +
             R"(],"dependencies":[{"x":[1,{"y":null}]}],"changelog":null,"downloads":5,"date_published":null}])", true},
        {"no primary key", R"([{"id":"a","project_id":"p","version_number":"1","game_versions":[],"loaders":[],"files":[{"url":"u","filename":"f","hashes":{}}]}])", false},
        {"null hashes", R"([{"id":"a","project_id":"p","version_number":"1","game_versions":[],"loaders":[],"files":[{"url":"u","filename":"f","primary":true,"hashes":null}]}])", false},
        {"number id", R"([{"id":1,"project_id":"p","version_number":"1","game_versions":[],"loaders":[],"files":[]}])", false},
        {"id twice", R"([{"id":"a","id":"b","project_id":"p","version_number":"1","game_versions":[],"loaders":[],"files":[]}])", false},
        {"one bad element", R"([{"id":"a","project_id":"p","version_number":"1","game_versions":[],"loaders":[],"files":[]},{}])", false},
        {"trailing text", R"([] x)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-fatal check, so one wrong row does not hide the rows after it.
        EXPECT_EQ(deserialize_mod_versions(c.body).has_value(), c.reads);
    }

    // A file's size bounds its download; it is read beyond the record's own fields and never fails
    // the reply: only a whole number counts, and the array form holds the four own fields alone.
    struct SizeCase {
        std::string name;
        std::string file;
        // Empty means that the record was read but gives no usable size.
        std::optional<std::uint64_t> size;
    };
    // 453.0 is whole and reads as 453, while 453.5 and the string "453" count as no size at all.
    // When the key is repeated the later value wins, 1 then 2 giving 2, although a repeated id
    // refuses a version.
    const std::vector<SizeCase> sizes = {
        {"integer", R"({"url":"u","filename":"f","primary":true,"hashes":{},"size":453})", 453},
        {"whole number with a fraction", R"({"url":"u","filename":"f","primary":true,"hashes":{},"size":453.0})", 453},
        {"fraction", R"({"url":"u","filename":"f","primary":true,"hashes":{},"size":453.5})", std::nullopt},
        {"string", R"({"url":"u","filename":"f","primary":true,"hashes":{},"size":"453"})", std::nullopt},
        {"twice", R"({"url":"u","filename":"f","size":1,"primary":true,"hashes":{},"size":2})", 2},
        {"array form", R"(["u","f",true,{}])", std::nullopt},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.name);
        // The version around the file is the minimal readable one, so a failed read can only come
        // from the file entry.
        auto r = deserialize_mod_version(R"({"id":"a","project_id":"p","version_number":"1","game_versions":[],"loaders":[],"files":[)" +
                                         c.file + "]}");
        ASSERT_TRUE(r) << r.error();
        // Fatal, because the next checks index files[0].
        ASSERT_EQ(r->files.size(), 1u);
        EXPECT_EQ(r->files[0].filename, "f");
        EXPECT_EQ(r->files[0].size, c.size);
    }
    // An array is read by position, so a fifth element is refused; it is neither taken as the size
    // nor skipped as an unknown object key would be.
    auto sized_array = deserialize_mod_version(
        R"({"id":"a","project_id":"p","version_number":"1","game_versions":[],"loaders":[],"files":[["u","f",true,{},5]]})");
    EXPECT_FALSE(sized_array);
    // An empty list is a successful reply with nothing in it, which a caller must be able to tell
    // from a failed read.
    auto none = deserialize_mod_versions("[]");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// The first file marked primary wins, else the first file, else there is none. With a unmarked and
// both b and c marked, the answer is b.
TEST(CatalogueRecords, MainFile) {
    auto f = [](std::string name, bool primary) { return VersionFile{.url = "u", .filename = std::move(name), .primary = primary}; };
    struct Case {
        std::vector<VersionFile> files;
        std::string main;
    };
    const std::vector<Case> cases = {{{}, ""},
                                     {{f("a", false), f("b", false)}, "a"},
                                     {{f("a", false), f("b", true), f("c", true)}, "b"}};
    for (const auto& c : cases) {
        // The version is a named local because the pointer from main_file is read after the call
        // returns.
        ModVersion v{.files = c.files};
        const VersionFile* m = main_file(v);
        // A null result is shown as an empty name, which lets the table write "no file" as a plain
        // string.
        EXPECT_EQ(m ? m->filename : "", c.main);
    }
}

// Projects and search hits follow different rules: a project may leave out author, downloads,
// categories and icon or give them as null, while a hit with a null author is refused. The second
// half writes pages back out and checks the exact bytes.
TEST(CatalogueRecords, ProjectAndSearchReplies) {
    struct Case {
        std::string name;
        std::string body;
        std::string error; // "" when it reads; else a part of the reader's message
    };
    // With both id and title gone, the message names id. A repeated icon_url is refused even
    // though its first value is null, so it is the key that counts and not the value. Downloads
    // must be written as an unsigned integer: 1.0 and 1e3 are refused although they are whole, in
    // contrast to a file's size.
    const std::vector<Case> cases = {
        {"four keys", R"({"id":"i","slug":"s","title":"t","description":"d"})", ""},
        {"nulls", R"({"id":"i","slug":"s","title":"t","description":"d","author":null,"downloads":null,"categories":null})", ""},
        {"no slug", R"({"id":"i","title":"t","description":"d"})", "missing field `slug`"},
        {"no id nor title", R"({"slug":"s","description":"d"})", "missing field `id`"},
        {"project_id is no id", R"({"project_id":"i","slug":"s","title":"t","description":"d"})", "missing field `id`"},
        {"icon twice", R"({"id":"i","slug":"s","title":"t","description":"d","icon_url":null,"icon_url":"x"})",
         "duplicate field `icon_url`"},
        {"negative downloads", R"({"id":"i","slug":"s","title":"t","description":"d","downloads":-1})", "expected u64"},
        {"fraction downloads", R"({"id":"i","slug":"s","title":"t","description":"d","downloads":1.0})", "expected u64"},
        {"exponent downloads", R"({"id":"i","slug":"s","title":"t","description":"d","downloads":1e3})", "expected u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = deserialize_project_info(c.body);
        if (c.error.empty()) {
            ASSERT_TRUE(p) << p.error();
            // Left out and null must end the same way, as an empty optional; the readable rows
            // cover both.
            EXPECT_FALSE(p->author || p->downloads || p->categories || p->icon_url);
        } else {
            ASSERT_FALSE(p);
            EXPECT_NE(p.error().find(c.error), std::string::npos) << p.error();
        }
    }
    // This is 2^64 - 1, the largest value the field holds. A reader that went through a double
    // would round it to 2^64, so equality shows that the digits were read as an integer.
    auto max = deserialize_project_info(R"({"id":"i","slug":"s","title":"t","description":"d","downloads":18446744073709551615})");
    ASSERT_TRUE(max);
    EXPECT_EQ(*max->downloads, 18446744073709551615ull);

    // The hit gives its keys out of record order, has no icon_url and carries a nested extra, so
    // the written page below shows what the record decides and not what the input looked like.
    const std::string hit = R"({"categories":["a"],"downloads":0,"author":"x","description":"d","title":"t","slug":"s","extra":{"k":[1]},"project_id":"p"})";
    auto page = deserialize_search_response(R"({"hits":[)" + hit + R"(],"offset":0,"limit":10,"total_hits":1})");
    ASSERT_TRUE(page) << page.error();
    // Keys in record order, icon_url always written, extras dropped.
    EXPECT_EQ(serialize_search_response(*page),
              R"({"hits":[{"project_id":"p","slug":"s","title":"t","description":"d","author":"x","downloads":0,"icon_url":null,"categories":["a"]}],"total_hits":1})");
    // The null author, accepted in a project, refuses the hit, and the refused hit takes the whole
    // page with it.
    EXPECT_FALSE(deserialize_search_response(R"({"hits":[{"project_id":"p","slug":"s","title":"t","description":"d","author":null,"downloads":0,"categories":[]}],"total_hits":1})"));
    // The total is required even when there are no hits; it is not derived from the list's length.
    EXPECT_FALSE(deserialize_search_response(R"({"hits":[]})"));
    auto empty = deserialize_search_response(R"({"hits":[],"total_hits":0})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(serialize_search_response(*empty), R"({"hits":[],"total_hits":0})");
    // The pretty form indents by two spaces, keeps an empty list closed on its line and ends
    // without a line break.
    EXPECT_EQ(serialize_search_response_pretty(*empty), "{\n  \"hits\": [],\n  \"total_hits\": 0\n}");

    // Strings: the two escapes, the short control escapes, \u00xx in lower case, the rest as UTF-8.
    ModrinthHit h{.project_id = "q\"\\", .slug = "\b\t\n\f\r", .title = "\x01\x1f", .description = "é\x7f",
                  .author = "a", .icon_url = ""};
    std::string out;
    serialize_modrinth_hit(h, out);
    EXPECT_EQ(out, "{\"project_id\":\"q\\\"\\\\\",\"slug\":\"\\b\\t\\n\\f\\r\",\"title\":\"\\u0001\\u001f\","
                   "\"description\":\"é\x7f\",\"author\":\"a\",\"downloads\":0,\"icon_url\":\"\",\"categories\":[]}");
}

// The scan is lenient where the record readers are strict: entries of the wrong shape are passed
// over and a missing list counts as empty, so an error object yields no ids.
TEST(CatalogueRecords, RequiredDependencyScan) {
    struct Case {
        std::string body;
        std::vector<std::string> ids;
    };
    // In the first body the null project_id is skipped although the dependency is required. In the
    // second, "Required" fails the exact comparison and 7 is no object, but the empty id and both
    // c entries stay: nothing is filtered or made unique here, so the caller receives "", c and c.
    const std::vector<Case> cases = {
        {R"({"dependencies":[{"project_id":"a","dependency_type":"optional"},{"project_id":null,"dependency_type":"required","version_id":"v"},{"project_id":"b","dependency_type":"required"}]})", {"b"}},
        {R"({"dependencies":[{"project_id":"a","dependency_type":"Required"},7,{"project_id":"","dependency_type":"required"},{"project_id":"c","dependency_type":"required"},{"project_id":"c","dependency_type":"required"}]})", {"", "c", "c"}},
        {R"({"dependencies":{}})", {}},
        {R"([1,2])", {}},
        {R"({"error":"not_found"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto ids = required_deps_of(c.body);
        ASSERT_TRUE(ids) << ids.error();
        EXPECT_EQ(*ids, c.ids);
    }
    // Text that is not JSON is a failure, worded like the unreadable projects in FailureTexts.
    EXPECT_EQ(required_deps_of("<html>").error(), "error decoding response body");
}

// Each test gets a sandbox, a fake catalogue and a client of its own, so recorded requests and
// environment changes do not carry over. The sandbox belongs to the base class and therefore
// exists before the catalogue that is built from it.
class CatalogueClientTest : public test::SandboxTest {
protected:
    FakeCatalogue cat{sandbox};
    common::HttpClient client = *common::http_client();
};

// Both tables become lists of key and value pairs that go to Node in one batch. The answers come
// back in the same order, version queries first, so with five rows in the first table the first
// search is expected[5].
TEST_F(CatalogueClientTest, QueriesMatchUrlSearchParams) {
    // Loader and game-version values are JSON-escaped inside the filter; ordinary ones travel as is.
    struct Case {
        OptStrings loaders;
        OptStrings games;
    };
    // The fourth row is used again below by its index for a real request, so a row put before it
    // would change what that request tests. In the last row nothing is given, and the query must
    // come out empty.
    const std::vector<Case> cases = {
        {std::vector<std::string>{"fabric"}, std::vector<std::string>{"1.20.1"}},
        {std::nullopt, std::vector<std::string>{"1.21"}},
        {std::vector<std::string>{"fabric", "quilt"}, std::nullopt},
        {std::vector<std::string>{"a\"b", "c\\d"}, std::vector<std::string>{"x y&z=1", "é"}},
        {std::nullopt, std::nullopt},
    };
    json::Value node_cases = json::Value::array();
    for (const auto& c : cases) {
        json::Value pairs = json::Value::array();
        // The filter goes over as a JSON array and not as finished text, so the expected string
        // owes nothing to the encoder under test.
        if (c.loaders) pairs.push_back({"loaders", *c.loaders});
        if (c.games) pairs.push_back({"game_versions", *c.games});
        node_cases.push_back(pairs);
    }
    struct Search {
        std::string query;
        std::optional<std::string> game;
        std::optional<std::string> loader;
        std::uint32_t offset, limit;
    };
    // The numbers pass through unclamped, from limits of 0 and 1000 up to the largest u32 offset,
    // 4294967295. An empty game version is present, not absent, and still gives the facet
    // "versions:". The punctuation row matters because encoders differ there: URLSearchParams
    // leaves * - . _ alone but encodes ~ ! ' ( ).
    const std::vector<Search> searches = {
        {"sodium", "1.21.1", "fabric", 0, 20},
        {"", std::nullopt, std::nullopt, 0, 0},
        {"two words & a=b", std::nullopt, "forge", 30, 1000},
        {"q", "", std::nullopt, 4294967295u, 5},
        {"*-._~!'()", "1.20\"]", "fa\\bric", 1, 2},
    };
    for (const auto& s : searches) {
        // Order is part of the comparison, as URLSearchParams writes pairs in the order they were
        // added: query, offset, limit, then facets.
        json::Value pairs = json::Value::array({json::Value::array({"query", s.query}),
                                                json::Value::array({"offset", std::to_string(s.offset)}),
                                                json::Value::array({"limit", std::to_string(s.limit)})});
        // Each filter sits in an inner list of its own. In Modrinth's search separate lists must
        // all match, while entries within one list are alternatives, so merging the two would
        // widen the result.
        json::Value groups = json::Value::array();
        if (s.game) groups.push_back(json::Value::array({"versions:" + *s.game}));
        if (s.loader) groups.push_back(json::Value::array({"categories:" + *s.loader}));
        // Without filters the key is left out altogether; an empty facets list is not sent.
        if (!groups.empty()) pairs.push_back(json::Value::array({"facets", groups}));
        node_cases.push_back(pairs);
    }
    auto expected = test::node_queries(node_cases, sandbox.root());
    // Fatal, because both loops index into the answers and a short list would be read past its
    // end.
    ASSERT_EQ(expected.size(), cases.size() + searches.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(versions_query(cases[i].loaders, cases[i].games), expected[i]);
    for (std::size_t i = 0; i < searches.size(); ++i) {
        const auto& s = searches[i];
        EXPECT_EQ(search_query(s.query, s.game, s.loader, s.offset, s.limit), expected[cases.size() + i]);
    }
    // The first search again, written out, so that the expected bytes can be read here without
    // running Node: [ is %5B, the quote %22 and the colon %3A.
    EXPECT_EQ(search_query("sodium", std::string("1.21.1"), std::string("fabric"), 0, 20),
              "query=sodium&offset=0&limit=20&facets=%5B%5B%22versions%3A1.21.1%22%5D%2C%5B%22categories%3Afabric%22%5D%5D");

    // What travels is what was built: the fake records the raw query.
    cat.add(FakeCatalogue::mod("p"));
    ASSERT_TRUE(fetch_modrinth_versions(client, "p", cases[3].loaders, cases[3].games));
    // Encoding the finished query a second time would turn %5B into %255B and fail here.
    EXPECT_EQ(cat.fake.requests().back().query, expected[3]);
    ASSERT_TRUE(fetch_modrinth_versions(client, "p", std::nullopt, std::nullopt));
    EXPECT_EQ(cat.fake.requests().back().query, "");
}

// The ordinary id comes first to show that the endpoint answers, so the 404s that follow are due
// to the ids themselves.
TEST_F(CatalogueClientTest, IdsArePercentEncodedPathSegments) {
    cat.add(FakeCatalogue::mod("AANobbMI"));
    auto ordinary = fetch_modrinth_project(client, "AANobbMI");
    ASSERT_TRUE(ordinary) << ordinary.error();
    EXPECT_EQ(cat.fake.requests().back().path, "/v2/project/AANobbMI");
    // An id can neither climb to another endpoint nor add a query.
    for (const std::string id : {"../search", "a/b", "x?y=1", "a b#c"}) {
        SCOPED_TRACE(id);
        auto r = fetch_modrinth_project(client, id);
        // A 404 is the wanted outcome, as no project has such an id. Had "../search" been pasted
        // in unencoded, the request would have gone to /v2/search.
        ASSERT_FALSE(r);
        auto last = cat.fake.requests().back();
        EXPECT_TRUE(last.path.starts_with("/v2/project/")) << last.path;
        // For "x?y=1" the question mark must arrive as part of the path, which the empty query
        // shows.
        EXPECT_EQ(last.query, "");
        // The expected url borrows encode_path_segment, so this checks that the message shows the
        // url as it was built, not that the encoding is right.
        EXPECT_EQ(r.error(), fmt::format("HTTP status client error (404 Not Found) for url ({}/project/{})", cat.base(),
                                         common::encode_path_segment(id)));
    }
}

// Whole-segment dot ids are the case the encoder must change: kept as they are, the client folds
// them into the path ("/project/.." asks for "/v2/version"). The expected paths are written out
// rather than taken from the encoder.
TEST_F(CatalogueClientTest, DotIdsStayInsideTheirSegment) {
    struct Case {
        std::string id;
        std::string path; // as it reaches the server, decoded
        std::string url_tail;
    };
    // Only a segment that is wholly "." or ".." has a meaning in a path, so these two are encoded,
    // to %2E and %2E%2E. "..." and "a.b" are ordinary names and travel unchanged.
    const std::vector<Case> cases = {
        {".", "/v2/project/./version", "/project/%2E/version"},
        {"..", "/v2/project/../version", "/project/%2E%2E/version"},
        {"...", "/v2/project/.../version", "/project/.../version"},
        {"a.b", "/v2/project/a.b/version", "/project/a.b/version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = fetch_modrinth_versions(client, c.id, std::nullopt, std::nullopt);
        // No such project exists, so each row is refused; what matters is which path the refused
        // request asked for.
        ASSERT_FALSE(r);
        EXPECT_EQ(cat.fake.requests().back().path, c.path);
        EXPECT_EQ(r.error(), fmt::format("HTTP status client error (404 Not Found) for url ({}{})", cat.base(), c.url_tail));
    }
    // Here the id is the last segment. An unencoded ".." would fold /v2/project/.. into /v2/,
    // which the prefix checks catch.
    for (const std::string id : {".", ".."}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(fetch_modrinth_project(client, id));
        EXPECT_TRUE(cat.fake.requests().back().path.starts_with("/v2/project/")) << cat.fake.requests().back().path;
        EXPECT_FALSE(fetch_modrinth_version(client, id));
        EXPECT_TRUE(cat.fake.requests().back().path.starts_with("/v2/version/")) << cat.fake.requests().back().path;
    }
}

// A server on 127.0.0.1 that answers every request with one fixed raw reply, for status lines
// cpp-httplib cannot send (its reason phrase is always the standard one).
class RawReplyServer {
public:
    // Binds, listens and learns the port before the thread starts. Once the constructor returns,
    // the kernel already queues connections, so a request sent at once waits for accept and is not
    // turned away.
    explicit RawReplyServer(std::string reply) : m_reply(std::move(reply)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the kernel for any free one, which getsockname reports further
        // down. Address and port are stored in network byte order, hence htonl here and ntohs
        // there.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 8);
        // getsockname both reads and writes this length, so it must hold the size of the buffer
        // before the call.
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // The lambda holds this, so the object has to stay where it is; the declared destructor
        // and the jthread member leave the class neither copyable nor movable. Connections are
        // served one at a time.
        m_thread = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                int client = ::accept(m_fd, nullptr, nullptr);
                // The way out of a blocked accept: the destructor's shutdown makes it return -1.
                if (client < 0) return;
                char buffer[4096];
                std::string request;
                // A request may arrive in several pieces, so reading goes on until the blank line
                // that ends the headers. A body is not waited for.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                    // The peer closed or the read failed. This leaves only the inner loop, so a
                    // reply is still attempted; MSG_NOSIGNAL turns a write to a closed connection
                    // into an error return where SIGPIPE would end the process.
                    if (n <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                (void)::send(client, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~RawReplyServer() {
        // The stop flag alone cannot wake a thread blocked in accept, so the shutdown follows it.
        // The flag is set first so that a thread busy with a reply sees it when it comes back to
        // the loop.
        m_thread.request_stop();
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
    }
    [[nodiscard]] int port() const { return m_port; }

private:
    std::string m_reply;
    int m_fd = -1;
    int m_port = 0;
    // Declared last and so destroyed first: its destructor joins the thread while m_reply and
    // m_fd, which the thread uses, still exist.
    std::jthread m_thread;
};

// The message repeats the phrase the server sent, even an unusual one. A status line without a
// phrase falls back to the standard text, so a bare 404 reads "Not Found". The code decides
// between client error (4xx) and server error (5xx).
TEST_F(CatalogueClientTest, FailureTextsCarryTheServersOwnReasonPhrase) {
    struct Case {
        std::string status_line;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 404 Gone Fishing", "client error (404 Gone Fishing)"},
        {"HTTP/1.1 503 Back Soon", "server error (503 Back Soon)"},
        {"HTTP/1.1 404 Not Found", "client error (404 Not Found)"},
        {"HTTP/1.1 404", "client error (404 Not Found)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_line);
        // Each row has its own server and port. Content-Length matches the two bytes of {}, and
        // Connection: close agrees with a server that hangs up after one reply, so the client does
        // not try to reuse the connection.
        RawReplyServer server(c.status_line + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        const std::string base = fmt::format("http://127.0.0.1:{}/v2", server.port());
        // The client was made before this variable changed and still reaches the new server, so
        // the base is looked up per request and not stored in the client.
        sandbox.set_env("TOLVEX_MODRINTH_API_BASE", base);
        EXPECT_EQ(fetch_modrinth_project(client, "p").error(),
                  fmt::format("HTTP status {} for url ({}/project/p)", c.shown, base));
    }
}

// Walks through the stages at which a request can fail, each with its own text: the url cannot be
// built, nothing answers, the status is refused, the body breaks off, or the body cannot be read.
// A refused status is reported ahead of any trouble with the body.
TEST_F(CatalogueClientTest, FailureTexts) {
    const std::string base = cat.base();
    cat.add(FakeCatalogue::mod("p"));
    // Used twice below: with the status check it is a 404, and with StatusCheck::Ignore its body
    // is read as a project and fails for want of the fields.
    cat.answer("/project/gone", 404, R"({"error":"not_found","description":"The requested item(s) were not found"})");
    cat.answer("/project/sick/version", 500, "{}");
    cat.answer("/project/html", 200, "<html>");
    cat.answer("/project/shape", 200, R"({"id":"x"})");
    // The whole body would be valid JSON, 500 spaces and then {}, but the connection ends after
    // 100 bytes. The expected text is therefore that of a broken transfer and not of an unreadable
    // reply.
    cat.fake.serve("/v2/version/cut", test::Route{.body = std::string(500, ' ') + "{}", .content_type = "application/json",
                                                  .cut_after = 100});
    // The 503 is known before the body breaks off, so the status is what gets reported.
    cat.fake.serve("/v2/version/cut-error", test::Route{.status = 503, .body = std::string(5000, 'x'), .cut_after = 10});
    struct Case {
        std::string name;
        std::function<Result<int>()> call;
        std::string error;
    };
    // The fetches return different record types, while the table needs one. The error is passed on
    // and the value dropped; the 0 has no meaning.
    auto drop = [](auto r) -> Result<int> {
        if (!r) return fail(r.error());
        return 0;
    };
    // The url in a status failure includes the query as sent, so the filter ["1"] shows as
    // %5B%221%22%5D. Text that is not JSON and JSON that is no project give the same message.
    const std::vector<Case> cases = {
        {"project 404", [&] { return drop(fetch_modrinth_project(client, "gone")); },
         fmt::format("HTTP status client error (404 Not Found) for url ({}/project/gone)", base)},
        {"versions 500", [&] { return drop(fetch_modrinth_versions(client, "sick", std::nullopt, std::vector<std::string>{"1"})); },
         fmt::format("HTTP status server error (500 Internal Server Error) for url ({}/project/sick/version?game_versions=%5B%221%22%5D)", base)},
        {"not json", [&] { return drop(fetch_modrinth_project(client, "html")); }, "error decoding response body"},
        {"not a project", [&] { return drop(fetch_modrinth_project(client, "shape")); }, "error decoding response body"},
        {"plan reads an error reply", [&] { return drop(fetch_modrinth_project(client, "gone", StatusCheck::Ignore)); },
         "error decoding response body"},
        {"cut body", [&] { return drop(fetch_modrinth_version(client, "cut")); }, "request or response body error"},
        {"cut error body", [&] { return drop(fetch_required_deps(client, "cut-error")); },
         fmt::format("HTTP status server error (503 Service Unavailable) for url ({}/version/cut-error)", base)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.call();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }

    // The hash lookup: 404 is "not known", any other refused status a failure.
    auto unknown = fetch_modrinth_version_by_hash(client, "0123");
    // There are two layers: the outer result says whether the lookup worked, the inner one whether
    // a version was found. The 404 is a success with an empty inner value.
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_FALSE(*unknown);
    EXPECT_EQ(cat.fake.requests().back().query, "algorithm=sha1");
    cat.answer("/version_file/abcd", 500, "{}");
    EXPECT_EQ(fetch_modrinth_version_by_hash(client, "abcd").error(),
              fmt::format("HTTP status server error (500 Internal Server Error) for url ({}/version_file/abcd?algorithm=sha1)", base));
    cat.fake.serve("/v2/version_file/good", test::Route{.body = test::FakeCatalogue::version_json(
                                                                     FakeCatalogue::mod("p"), FakeCatalogue::mod("p").versions[0]).dump(),
                                                                 .content_type = "application/json"});
    auto known = fetch_modrinth_version_by_hash(client, "good");
    // Both layers are checked before the double dereference below.
    ASSERT_TRUE(known && *known);
    EXPECT_EQ((*known)->id, "v-p");

    // Nothing listening: the request cannot be sent.
    int port;
    {
        // Constructing a fake yields a port that was free, and leaving the block takes the server
        // down, so the later request finds a real but unanswered port.
        test::HttpFake closed;
        port = closed.port();
    }
    const std::string dead = fmt::format("http://127.0.0.1:{}/v2", port);
    sandbox.set_env("TOLVEX_MODRINTH_API_BASE", dead);
    EXPECT_EQ(fetch_modrinth_version(client, "v").error(), fmt::format("error sending request for url ({}/version/v)", dead));
    // In turn these have no scheme, a scheme other than http or https, no host, and a space in the
    // host. The expected text names no url, since none could be built.
    for (const char* bad : {"not a url", "ftp://host/v2", "https://", "http://host name/v2"}) {
        SCOPED_TRACE(bad);
        sandbox.set_env("TOLVEX_MODRINTH_API_BASE", bad);
        EXPECT_EQ(fetch_modrinth_project(client, "p").error(), "builder error");
    }
}

} // namespace
} // namespace tolvex::catalogue
