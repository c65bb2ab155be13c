/*
 * Checks how a Java runtime is downloaded, verified and chosen for a game. The fixture points the
 * index URL at a local fake HTTP server and keeps downloaded files in a sandbox folder. A test
 * usually puts an index, a manifest and files on the fake, runs download() or
 * prepare_java_runtime(), then compares the returned path or error, the files on disk, the request
 * counts and what the Recorder collected. An answer served later on the same path replaces the
 * earlier one, which is how a test breaks or delays a service that was set up whole. Several tests
 * also rely on the machine itself: an installed Java 17, no Java 8, jlink and python3.
 */
#include "core/common/data_dir.hpp"
#include "core/common/settings.hpp"
#include "core/common/sha1.hpp"
#include "core/versions/java_discovery.hpp"
#include "core/versions/java_runtime.hpp"
#include "core/versions/version_json.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"
#include "versions/mojang_fake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace tolvex {
namespace {
namespace fs = std::filesystem;
using versions::JavaVersionSpec;

// SetUp turns this path into the index URL that the code under test reads, so serving another
// answer here changes what the next download sees.
constexpr const char* IndexPath = test::JavaRuntimeIndexPath;
using test::RuntimeFile;

// What the step reported, in order.
struct Recorder {
    struct Status {
        std::string state, message;
        float progress;
    };
    std::vector<Status> statuses;
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    // Needed because TwoDownloadsOfOneComponentTakeTurns reports into one Recorder from two
    // threads. The tests read the vectors without it, which is sound only after the download calls
    // have returned.
    std::mutex mutex;
    // The three callbacks hold a pointer to this Recorder, so it must stay in place and outlive
    // each use of the returned reporter. Each callback takes the lock before it appends, which
    // keeps the order within a vector equal to the order of the calls.
    versions::JavaStepReporter reporter() {
        return {.status = [this](const std::string& s, const std::string& m, float p) {
                    std::lock_guard l(mutex);
                    statuses.push_back({s, m, p});
                },
                .log = [this](const std::string& line) {
                    std::lock_guard l(mutex);
                    lines.push_back(line);
                },
                .warn = [this](const std::string& text) {
                    std::lock_guard l(mutex);
                    warnings.push_back(text);
                }};
    }
    // Matches only the start of a line, since some messages go on with text that differs from run
    // to run, such as the fake server's URL. It takes no lock, so call it once the downloads are
    // over.
    bool logged(std::string_view prefix) const {
        for (const auto& l : lines)
            if (l.starts_with(prefix)) return true;
        return false;
    }
};

// GoogleTest builds a new fixture object for each test, so the fake server's request counts start
// at zero and the Recorder starts empty. Tests that make several calls clear the recorded vectors
// themselves or compare against an earlier count.
class JavaRuntimeTest : public test::SandboxTest {
protected:
    void SetUp() override {
        // A pause of one millisecond keeps the test that goes through all ten attempts on a bad
        // file short.
        sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
        sandbox.set_env("TOLVEX_JAVA_RUNTIME_INDEX_URL", fake.url(IndexPath));
    }

    // Serves the files, their manifest and an index that offers them as `component` for this
    // platform (and, as in the real index, for another).
    void serve_runtime(const std::map<std::string, RuntimeFile>& files,
                       const std::map<std::string, std::string>& links = {},
                       const std::string& component = "java-runtime-gamma") {
        test::serve_java_runtime(fake, files, links, component, {"linux", "windows-x64"});
    }

    // The default spec names only the major version 17. The tests expect that to lead to
    // java-runtime-gamma, the component that serve_runtime offers by default and that runtime()
    // looks in. The required major is worked out from the same spec, so the two arguments cannot
    // disagree.
    Result<fs::path> download(std::optional<JavaVersionSpec> spec = JavaVersionSpec{.majorVersion = 17}) {
        return versions::download_java_runtime(client, spec, versions::required_java_major(spec), recorder.reporter());
    }

    fs::path runtime() const { return sandbox.app_dir() / "runtime" / "java-runtime-gamma"; }

    // A program small enough to serve as bin/java: whatever its arguments, it prints a version
    // line on standard error, where a real Java also answers "-version". java_script(17) prints
    // "17.0.1" and java_script(8) prints "8.0.1", which the tests expect to read as majors 17 and
    // 8.
    static std::string java_script(int major) {
        return fmt::format("#!/bin/sh\necho 'openjdk version \"{}.0.1\" 2024-01-16' >&2\n", major);
    }

    test::HttpFake fake;
    common::HttpClient client = common::http_client().value();
    Recorder recorder;
};

// ---- a real runtime made with jlink from the installed JDK --------------------------------------

class RealRuntime : public JavaRuntimeTest {
protected:
    // Runs jlink once for the whole suite, as building a runtime is slow. The process id in the
    // folder name keeps test processes that run side by side apart.
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / fmt::format("tolvex-jlink-{}", ::getpid());
        std::error_code ec;
        // Clears what an earlier process with the same id may have left. jlink refuses an output
        // folder that already exists, so only the parent is created here and jlink makes "jre"
        // itself.
        fs::remove_all(s_dir, ec);
        fs::create_directories(s_dir);
        // The fixed path is preferred because the test expects major 17. The jlink found on the
        // PATH serves only when that path is absent, and it has to come from a Java 17 as well.
        std::string jlink = fs::exists("/usr/lib/jvm/java-17-openjdk-amd64/bin/jlink")
                                ? "/usr/lib/jvm/java-17-openjdk-amd64/bin/jlink"
                                : "jlink";
        std::string cmd = jlink + " --add-modules java.base --strip-debug --no-man-pages --no-header-files --output '" +
                          (s_dir / "jre").string() + "' >/dev/null 2>&1";
        // The result is only stored here; the test asserts it, so a machine without a working
        // jlink gets a plain failure message instead of an empty runtime.
        s_made = std::system(cmd.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        // With an error code remove_all reports a failure there instead of throwing, so cleaning
        // up cannot fail the suite.
        std::error_code ec;
        fs::remove_all(s_dir, ec);
    }
    // The jlink output as manifest entries: files with their executable bits, relative links as links.
    void serve_jlink_runtime() {
        std::map<std::string, RuntimeFile> files;
        std::map<std::string, std::string> links;
        fs::path root = s_dir / "jre";
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), root).generic_string();
            // Links are looked at first because is_regular_file() follows them: a relative link to
            // a file would otherwise be served as a second copy. An absolute link falls through
            // and, if it leads to a regular file, is served as that file's bytes.
            if (it->is_symlink()) {
                fs::path target = fs::read_symlink(it->path());
                if (target.is_relative()) {
                    links[rel] = target.generic_string();
                    continue;
                }
            }
            // Folders get no entry of their own, so the download has to create them from the paths
            // of the files.
            if (!it->is_regular_file()) continue;
            auto perms = fs::status(it->path()).permissions();
            files[rel] = {.bytes = test::read_file(it->path()),
                          .executable = (perms & fs::perms::owner_exec) != fs::perms::none};
        }
        // Links are left out of the count because they cost no request; the test adds two for the
        // index and the manifest.
        file_count = files.size();
        serve_runtime(files, links);
    }
    static inline fs::path s_dir;
    static inline bool s_made = false;
    std::size_t file_count = 0;
};

// Three downloads in a row on one sandbox: the first fetches everything, the second finds the
// files in place, and the third has no index to read and falls back on what the first left. The
// order matters, as the later steps need the complete runtime from the first.
TEST_F(RealRuntime, DownloadedRuntimeStartsAndIsReusedAndServesOffline) {
    ASSERT_TRUE(s_made) << "jlink could not make a runtime";
    serve_jlink_runtime();
    auto java = download();
    ASSERT_TRUE(java) << java.error();
    EXPECT_EQ(*java, runtime() / "bin" / "java");
    EXPECT_EQ(versions::java_major_version(*java), 17u);
    std::vector<std::string> expected_log = {"Downloading Java runtime component: java-runtime-gamma",
                                             "Java runtime java-runtime-gamma resolved to version 17.0.8",
                                             "Java runtime ready: " + java->string()};
    EXPECT_EQ(recorder.lines, expected_log);
    int fetched = fake.total();
    // One request per file, plus one for the index and one for the manifest. An exact total also
    // shows that no file was fetched twice.
    EXPECT_EQ(static_cast<std::size_t>(fetched), file_count + 2);

    // A second run fetches both documents again and no file.
    ASSERT_TRUE(download());
    EXPECT_EQ(fake.total() - fetched, 2);

    // With the service unreachable the complete runtime from before is used.
    fake.serve(IndexPath, {.status = 503, .body = "down"});
    // Drops the lines of the two earlier runs, so the check below can only match a line from the
    // offline run.
    recorder.lines.clear();
    auto offline = download();
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_EQ(*offline, *java);
    EXPECT_TRUE(recorder.logged("Could not reach the Java runtime service (HTTP status server error (503 Service "
                                "Unavailable) for url ("))
        << ::testing::PrintToString(recorder.lines);
}

// ---- synthetic runtimes ------------------------------------------------------------------------

TEST_F(JavaRuntimeTest, ProgressIsReportedEveryTwentyFiveFilesAndAtTheLast) {
    std::map<std::string, RuntimeFile> files;
    files["bin/java"] = {.bytes = java_script(17), .executable = true};
    // With bin/java these 59 files make 60, a count that is no multiple of 25, so the report for
    // the last file is told apart from the regular ones.
    for (int i = 1; i < 60; ++i) files[fmt::format("lib/f{:02}.dat", i)] = {.bytes = fmt::format("file {}", i)};
    serve_runtime(files);
    ASSERT_TRUE(download());
    // One opening status, then one each at files 25, 50 and 60.
    ASSERT_EQ(recorder.statuses.size(), 4u);
    EXPECT_EQ(recorder.statuses[0].message, "Downloading Java (java-runtime-gamma)…");
    EXPECT_EQ(recorder.statuses[0].progress, 0.03f);
    // The fraction uses the number of files before the current one: at the 25th file it is 24/60,
    // giving 0.03 + 0.12 * 0.4 = 0.078. The last report is therefore 0.03 + 0.12 * 59/60 = 0.148
    // and stays just under 0.15.
    struct Expect {
        const char* message;
        double progress;
    } expected[] = {{"Downloading Java 25/60", 0.03 + 0.12 * 24 / 60},
                    {"Downloading Java 50/60", 0.03 + 0.12 * 49 / 60},
                    {"Downloading Java 60/60", 0.03 + 0.12 * 59 / 60}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder.statuses[i + 1].state, "launching");
        EXPECT_EQ(recorder.statuses[i + 1].message, expected[i].message);
        // The comparison is exact, so the expected value is worked out in double and narrowed to
        // float only at the end, matching the reported number to the last bit.
        EXPECT_EQ(recorder.statuses[i + 1].progress, static_cast<float>(expected[i].progress));
    }
    EXPECT_NEAR(recorder.statuses[3].progress, 0.148, 1e-6);
    // This is mode 0755: the manifest's executable flag must give everyone the right to run the
    // program, while only the owner may write it.
    EXPECT_TRUE(fs::status(runtime() / "bin" / "java").permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                                       fs::perms::group_exec | fs::perms::others_read |
                                                                       fs::perms::others_exec));
}

// The files are fetched many at a time: with every answer held back, requests for other files
// arrive while the first is still waiting for its answer.
TEST_F(JavaRuntimeTest, FilesAreFetchedManyAtATime) {
    std::map<std::string, RuntimeFile> files;
    files["bin/java"] = {.bytes = java_script(17), .executable = true};
    for (int i = 1; i < 30; ++i) files[fmt::format("lib/f{:02}.dat", i)] = {.bytes = fmt::format("file {}", i)};
    serve_runtime(files);
    // Each answer is held for a second: one file at a time could send its second request only after
    // the first answer, so two requests within that second show files fetched side by side, however
    // slowly a busy machine starts them.
    constexpr int HoldMs = 1000;
    for (const auto& [path, f] : files) {
        (void)f;
        // Replaces the prompt answers that serve_runtime has just set up, so it must come after
        // that call. The address is built from the digest of the file's path, not of its content.
        fake.serve("/files/" + common::sha1_hex(path), {.body = files[path].bytes, .delay_ms = HoldMs});
    }
    ASSERT_TRUE(download());
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    for (const auto& r : fake.requests())
        if (r.path.starts_with("/files/")) arrivals.push_back(r.at);
    // Exactly one request per file: a retry would add an arrival and could blur the timing check.
    ASSERT_EQ(arrivals.size(), files.size());
    // The window below is measured from the front element, so that one has to be the earliest
    // arrival.
    std::sort(arrivals.begin(), arrivals.end());
    const auto early = std::count_if(arrivals.begin(), arrivals.end(),
                                     [&](auto at) { return at - arrivals.front() < std::chrono::milliseconds(HoldMs); });
    // The first arrival counts itself, being zero milliseconds after itself, so a count of 2 means
    // at least one other request came while the first was still held back.
    EXPECT_GE(early, 2);
    for (const auto& [path, f] : files) EXPECT_EQ(test::read_file(runtime() / path), f.bytes) << path;
}

// The manifest gives lib/modules the digest of another text, so each fetch succeeds as a request
// but fails the check. The step retries, then names the file, its URL and both digests in the
// error.
TEST_F(JavaRuntimeTest, WrongDigestOnOneFileFailsTheStepAfterTenAttempts) {
    serve_runtime({{"bin/java", {.bytes = java_script(17), .executable = true}},
                   {"lib/modules", {.bytes = "modules", .sha1 = common::sha1_hex("something else")}}});
    auto r = download();
    ASSERT_FALSE(r);
    std::string url = fake.url("/files/" + common::sha1_hex("lib/modules"));
    EXPECT_EQ(r.error(), fmt::format("Failed downloading Java runtime file lib/modules: SHA1 mismatch for {}: got {} "
                                     "expected {}",
                                     url, common::sha1_hex("modules"), common::sha1_hex("something else")));
    EXPECT_EQ(fake.count("/files/" + common::sha1_hex("lib/modules")), 10);
    EXPECT_TRUE(fs::exists(runtime() / "bin" / "java")); // files before it stay
    // Bytes that failed their digest must not remain under the final name, where a later start
    // could take them for the real file.
    EXPECT_FALSE(fs::exists(runtime() / "lib" / "modules"));
}

// Bad entries are skipped one by one and the rest is still installed, so the download as a whole
// succeeds. "lib/../../escaped2.txt" climbs two levels after going down one and would land beside
// the runtime folder, just like "../escaped.txt". The link lib/evil climbs three levels from lib
// and would end in the application folder.
TEST_F(JavaRuntimeTest, PathsAndLinksLeadingOutsideTheFolderAreRefused) {
    serve_runtime({{"bin/java", {.bytes = java_script(17), .executable = true}},
                   {"../escaped.txt", {.bytes = "outside"}},
                   {"lib/../../escaped2.txt", {.bytes = "outside"}},
                   {"lib/libjli.so", {.bytes = "library"}}},
                  {{"lib/link.so", "libjli.so"}, {"lib/evil", "../../../outside"}, {"bin/abs", "/etc/passwd"}});
    auto r = download();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(sandbox.app_dir() / "runtime" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(sandbox.app_dir() / "runtime" / "escaped2.txt"));
    // The total shows that the two refused files were dropped before any request was made for
    // them.
    EXPECT_EQ(fake.total(), 2 + 2); // the documents, bin/java and lib/libjli.so
    EXPECT_TRUE(recorder.logged("Skipping Java runtime entry outside the runtime folder: ../escaped.txt"));
    EXPECT_EQ(fs::read_symlink(runtime() / "lib" / "link.so"), fs::path("libjli.so"));
    EXPECT_EQ(test::read_file(runtime() / "lib" / "link.so"), "library");
    // symlink_status() looks at the link itself. A plain exists() follows it and would report
    // false for a link whose target is missing, hiding that the link had been made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime() / "lib" / "evil")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime() / "bin" / "abs")));
}

// Two links that each pass on their own text: "up" leads to the runtime folder, and "out",
// checked before "up" existed, climbs from there. Where they lead together is outside, and a
// later download must not write through them.
TEST_F(JavaRuntimeTest, AChainOfLinksCannotLeadOutside) {
    const std::map<std::string, RuntimeFile> java = {{"bin/java", {.bytes = java_script(17), .executable = true}}};
    // Read as text, "../up/../../../.." from a/b/c/d goes to a/b/c/up and then four levels up,
    // which is the runtime folder itself. Once "up" is a real link to the runtime folder, the same
    // four steps start there and end four levels above it. "keep" goes through the same link but
    // ends in bin, so it is allowed.
    serve_runtime(java, {{"a/b/c/up", "../../.."}, {"a/b/c/d/out", "../up/../../../.."}, {"a/b/c/d/keep", "../up/bin"}});
    auto first = download();
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(runtime() / "a" / "b" / "c" / "d" / "out")));
    EXPECT_TRUE(fs::is_symlink(runtime() / "a" / "b" / "c" / "up"));
    // Reaches bin/java through both links, which shows that refusing "out" did not cost the
    // harmless chain.
    EXPECT_TRUE(fs::exists(runtime() / "a" / "b" / "c" / "d" / "keep" / "java"));

    // Even with the climbing link made by hand, a file listed below a link is never written.
    fs::create_symlink("../up/../../../..", runtime() / "a" / "b" / "c" / "d" / "out");
    auto files = java;
    files["a/b/c/d/out/escaped.txt"] = {.bytes = "outside"};
    files["a/b/c/d/keep/through.txt"] = {.bytes = "inside, but through a link"};
    // The first path leads outside and the second stays inside, yet both are refused with the same
    // message: the rule asks whether a folder on the path is a link, not where the link goes.
    for (const auto& name : {"a/b/c/d/out/escaped.txt", "a/b/c/d/keep/through.txt"}) {
        SCOPED_TRACE(name);
        // The new manifest lists no links. Those on disk from the first download, and the one made
        // by hand, are what the file's path runs into.
        serve_runtime({{"bin/java", java.at("bin/java")}, {name, files.at(name)}});
        auto r = download();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), fmt::format("Failed downloading Java runtime file {}: a folder on its path is a link", name));
    }
    EXPECT_FALSE(fs::exists(sandbox.data_home() / "escaped.txt"));
    // This is where through.txt would land if the write followed "keep" to the bin folder.
    EXPECT_FALSE(fs::exists(runtime() / "bin" / "through.txt"));
}

// The rule judges the text alone and is stricter than staying inside: "a/../b" and "./a" are
// refused although they lead nowhere else. Backslashes and drive letters are refused on Linux too.
// Only a whole segment of two dots counts as climbing, so "..a/b" passes.
TEST_F(JavaRuntimeTest, SafeRelativePathTable) {
    struct Case {
        const char* path;
        bool safe;
    } cases[] = {{"bin/java", true}, {"lib/server/libjvm.so", true}, {"legal/java.base/LICENSE", true},
                 {"", false},        {"/etc/passwd", false},         {"\\x", false},
                 {"C:/x", false},    {"..", false},                  {"../x", false},
                 {"a/../b", false},  {"a/..", false},                {"./a", false},
                 {"a\\b", false},    {"..a/b", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(versions::is_safe_relative_path(c.path), c.safe);
    }
}

// The cases share one server and one sandbox and run in the order listed. Each replaces the
// answers it depends on, and none completes a download, so no case can fall back on a runtime left
// by an earlier one.
TEST_F(JavaRuntimeTest, FailureMessages) {
    const std::string index_url = fake.url(IndexPath);
    auto entry = [&](const std::string& manifest_url) {
        return json::Value{{"manifest", {{"url", manifest_url}}}, {"version", {{"name", "17.0.8"}}}};
    };
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string message;
        // Set where the message ends in details from reading the JSON; only the part before them
        // is compared.
        bool prefix_only = false;
    } cases[] = {
        {"index 404", [&] { fake.serve(IndexPath, {.status = 404}); },
         "HTTP status client error (404 Not Found) for url (" + index_url + ")"},
        {"index not JSON", [&] { fake.serve_json(IndexPath, "<html>"); }, "Could not read Mojang's Java runtime manifest: ",
         true},
        // An entry of another platform without `version` fails the whole document.
        {"other platform broken",
         [&] {
             fake.serve_json(IndexPath, json::Value{{"linux", {{"java-runtime-gamma", {entry(fake.url("/m"))}}}},
                                                    {"mac-os", {{"java-runtime-gamma", {{{"manifest", {{"url", "x"}}}}}}}}}
                                            .dump());
         },
         "Could not read Mojang's Java runtime manifest: missing field `version`", true},
        {"component missing",
         [&] { fake.serve_json(IndexPath, json::Value{{"linux", {{"jre-legacy", {entry("x")}}}}}.dump()); },
         "No Java runtime available for component java-runtime-gamma on linux"},
        {"empty list",
         [&] { fake.serve_json(IndexPath, json::Value{{"linux", {{"java-runtime-gamma", json::Value::array()}}}}.dump()); },
         "No Java runtime available for component java-runtime-gamma on linux"},
        {"only windows",
         [&] { fake.serve_json(IndexPath, json::Value{{"windows-x64", {{"java-runtime-gamma", {entry("x")}}}}}.dump()); },
         "No Java runtime available for component java-runtime-gamma on linux"},
        {"file list 500",
         [&] {
             fake.serve_json(IndexPath, json::Value{{"linux", {{"java-runtime-gamma", {entry(fake.url("/m"))}}}}}.dump());
             fake.serve("/m", {.status = 500});
         },
         "HTTP status server error (500 Internal Server Error) for url (" + fake.url("/m") + ")"},
        {"downloads without raw",
         [&] {
             fake.serve_json(IndexPath, json::Value{{"linux", {{"java-runtime-gamma", {entry(fake.url("/m"))}}}}}.dump());
             // A file entry that has `downloads` but no `raw` in it makes the whole list
             // unreadable. The next case leaves `downloads` out altogether, which is accepted.
             fake.serve_json("/m", R"({"files":{"bin/java":{"type":"file","downloads":{"lzma":{}}}}})");
         },
         "Could not read Java runtime file list: missing field `raw`", true},
        {"no program in the list",
         [&] {
             fake.serve_json(IndexPath, json::Value{{"linux", {{"java-runtime-gamma", {entry(fake.url("/m"))}}}}}.dump());
             // With no `downloads` there is nothing to fetch for bin/java, so the list reads well
             // and the failure comes only from the last check, that the program is there.
             fake.serve_json("/m", R"({"files":{"bin":{"type":"directory"},"bin/java":{"type":"file"}}})");
         },
         "Java runtime downloaded but " + (sandbox.app_dir() / "runtime" / "java-runtime-gamma" / "bin" / "java").string() +
             " is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        auto r = download();
        ASSERT_FALSE(r);
        if (c.prefix_only) EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
        else EXPECT_EQ(r.error(), c.message);
    }
    // Without an earlier complete download there is nothing to fall back on.
    std::string refused;
    {
        // The server lives only inside this block. Its URL is kept after it has gone, so the
        // download below meets an address where nothing answers.
        test::HttpFake gone;
        refused = gone.url(IndexPath);
    }
    sandbox.set_env("TOLVEX_JAVA_RUNTIME_INDEX_URL", refused);
    auto r = download();
    ASSERT_FALSE(r);
    // The wording of a failed connection is left open; it only has to say something and must not
    // be reported as an unreadable document.
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(r.error().starts_with("Could not read"));
}

// As a folder name, ".." would make the application folder itself the place to install into. The
// index does offer it here, yet the answer is the same as for a missing component, and it comes
// before the manifest is requested.
TEST_F(JavaRuntimeTest, UnsafeComponentNameIsNotOffered) {
    serve_runtime({{"bin/java", {.bytes = java_script(17), .executable = true}}}, {}, "..");
    auto r = download(JavaVersionSpec{.majorVersion = 17, .component = ".."});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No Java runtime available for component .. on linux");
    EXPECT_EQ(fake.count("/manifest.json"), 0);
}

// Both runs use the same client, sandbox folder and Recorder. If they did not wait for each other,
// both could find a file missing and fetch it, and its count would be 2.
TEST_F(JavaRuntimeTest, TwoDownloadsOfOneComponentTakeTurns) {
    std::map<std::string, RuntimeFile> files;
    files["bin/java"] = {.bytes = java_script(17), .executable = true};
    for (int i = 0; i < 30; ++i) files[fmt::format("lib/f{}.dat", i)] = {.bytes = std::string(20000, char('a' + i))};
    serve_runtime(files);
    Result<fs::path> a, b;
    {
        // A jthread joins when it is destroyed, so the closing brace waits for both runs. Only
        // then are a and b read, each having been written by one thread.
        std::jthread t1([&] { a = download(); });
        std::jthread t2([&] { b = download(); });
    }
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    // Every file was fetched once: the second run found the first run's files in place.
    for (const auto& [path, f] : files) EXPECT_EQ(fake.count("/files/" + common::sha1_hex(path)), 1) << path;
}

// A finished download is no proof of a fitting version: the major of the program that arrived is
// compared with the required one, and here 17 is less than 99.
TEST_F(JavaRuntimeTest, OlderRuntimeThanRequiredIsRefused) {
    // No Java 99 anywhere: the step downloads one, and what it downloaded is only Java 17.
    serve_runtime({{"bin/java", {.bytes = java_script(17), .executable = true}}}, {}, "java-runtime-omega");
    auto r = versions::prepare_java_runtime(client, JavaVersionSpec{.majorVersion = 99, .component = "java-runtime-omega"},
                                            "26.9", recorder.reporter());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Minecraft 26.9 requires Java 99 but only Java 17 was found/downloaded.\nFix: install it from "
                         "https://www.java.com/download/");
    ASSERT_FALSE(recorder.lines.empty());
    // The reason the search on the machine failed is logged before the download starts, so it is
    // the first line.
    EXPECT_EQ(recorder.lines[0], "No usable Java found (Java 99 not found. Install it from https://www.java.com/download/ "
                                 "or launch Minecraft once with the official launcher.) — downloading a runtime instead");
}

TEST_F(JavaRuntimeTest, AJava8GameGetsTheLegacyRuntimeRatherThanTheMachinesNewerJava) {
    // This machine has Java 17 and no Java 8: the old versions' runtime is downloaded, as the
    // official launcher does (launchwrapper games do not start on Java 9 and later).
    serve_runtime({{"bin/java", {.bytes = java_script(8), .executable = true}}}, {}, "jre-legacy");
    const JavaVersionSpec legacy{.majorVersion = 8, .component = "jre-legacy"};
    auto r = versions::prepare_java_runtime(client, legacy, "1.12.2", recorder.reporter());
    ASSERT_TRUE(r) << r.error();
    // The path settles which Java was picked: the downloaded one, although the installed Java 17
    // is newer than the game asks for.
    EXPECT_EQ(r->program, sandbox.app_dir() / "runtime" / "jre-legacy" / "bin" / "java");
    EXPECT_EQ(versions::java_major_version(r->console_twin), 8u);
    ASSERT_FALSE(recorder.lines.empty());
    EXPECT_EQ(recorder.lines[0], "No usable Java found (Java 8 not found. Install it from https://www.java.com/download/ "
                                 "or launch Minecraft once with the official launcher.) — downloading a runtime instead");
}

// Which version files run on Java 8 only, read from the real files: those before 1.13 (their
// `minecraftArguments`, with or without a `javaVersion`) and any started through launchwrapper.
TEST(JavaRequirement, TheVersionFilesBefore113RunOnJava8Only) {
    struct Case {
        const char* id;
        bool java8_only;
    } cases[] = {{"1.5.2", true},  {"1.6.4", true},   {"1.7.10", true},  {"1.12.2", true},
                 {"1.13", false},  {"1.16.5", false}, {"1.17.1", false}, {"1.21.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto version = versions::deserialize_version_json(
            test::read_file(test::sample_data_dir() / "mojang" / "versions" / (std::string(c.id) + ".json")));
        ASSERT_TRUE(version) << version.error();
        EXPECT_EQ(versions::java_requirement(*version).java8_only, c.java8_only);
        // A launchwrapper profile built on a file of the newer form is one too.
        version->mainClass = "net.minecraft.launchwrapper.Launch";
        // The main class alone does not decide. A file that asks for Java 8 becomes Java 8 only
        // once launchwrapper starts it, while one that asks for more, such as 16 for 1.17.1, keeps
        // its answer of false.
        EXPECT_EQ(versions::java_requirement(*version).java8_only, versions::required_java_major(version->javaVersion) <= 8);
    }
}

// This machine has Java 17 and no Java 8, and the runtime service is down: a game from 1.13 to
// 1.16.5 starts on the newer Java with a warning the user sees; a game before 1.13 cannot run
// there at all and is refused with a message that names Java 8.
TEST_F(JavaRuntimeTest, WithNoJava8ToBeHadOnlyAGameThatMayRunOnANewerJavaStarts) {
    fake.serve(IndexPath, {.status = 503, .body = "down"});
    const JavaVersionSpec legacy{.majorVersion = 8, .component = "jre-legacy"};
    // java8_only is left at its default here and set in the second call below. That flag is what
    // separates starting with a warning from being refused.
    auto r = versions::prepare_java_runtime(client, versions::JavaRequirement{.spec = legacy}, "1.16.5",
                                            recorder.reporter());
    ASSERT_TRUE(r) << r.error();
    const std::uint32_t major = versions::java_major_version(r->console_twin);
    EXPECT_GT(major, 8u); // the machine's own, 17 or newer
    ASSERT_EQ(recorder.warnings.size(), 1u) << ::testing::PrintToString(recorder.lines);
    const std::string& warning = recorder.warnings[0];
    // The text between the brackets is the reason the download failed, so only the fixed parts on
    // either side of it are compared.
    EXPECT_TRUE(warning.starts_with("Minecraft 1.16.5 asks for Java 8, and none was found or could be downloaded ("))
        << warning;
    EXPECT_TRUE(warning.ends_with(fmt::format("): it starts on Java {} at {}, on which it may not run.", major,
                                              r->program.string())))
        << warning;
    // The Recorder's warn callback does not write to the log, so this line shows that the step
    // logs the warning itself as well.
    EXPECT_NE(std::find(recorder.lines.begin(), recorder.lines.end(), "[WARN] " + warning), recorder.lines.end());

    // Without this the warning from the first call would still be there, and the check that a
    // refusal gives none would fail.
    recorder.warnings.clear();
    auto refused = versions::prepare_java_runtime(client, versions::JavaRequirement{.spec = legacy, .java8_only = true},
                                                  "1.12.2", recorder.reporter());
    ASSERT_FALSE(refused) << refused->program;
    EXPECT_TRUE(refused.error().starts_with("Minecraft 1.12.2 runs only on Java 8, and no Java 8 was found or could be "
                                            "downloaded ("))
        << refused.error();
    EXPECT_TRUE(refused.error().ends_with("). Install Java 8 (from https://www.java.com/download/), or launch once while "
                                          "online so that the launcher downloads it."))
        << refused.error();
    EXPECT_TRUE(recorder.warnings.empty());

    // A newer Java stands in at once where the game allows it: no request.
    const int asked = fake.total();
    recorder.lines.clear();
    auto seventeen = versions::prepare_java_runtime(client, JavaVersionSpec{.majorVersion = 16}, "1.17.1", recorder.reporter());
    ASSERT_TRUE(seventeen) << seventeen.error();
    EXPECT_EQ(fake.total(), asked);
    EXPECT_TRUE(recorder.lines.empty()) << ::testing::PrintToString(recorder.lines);
}

// A Java 8 game on a machine whose only Java 8 is 32-bit (on the PATH, as an old install leaves
// it): the runtime is downloaded; with the service down the 32-bit one serves, its heap held to
// what it can reserve, with a warning.
TEST_F(JavaRuntimeTest, AOnly32BitJava8IsReplacedByTheDownloadOrHeldToItsHeap) {
    const fs::path home = sandbox.root() / "jre-x86";
    // The script in bin prints only a version and says nothing about 32 or 64 bits; the OS_ARCH
    // line here is what marks this Java as 32-bit.
    test::write_file(home / "release", "JAVA_VERSION=\"1.8.0_402\"\nOS_ARCH=\"x86\"\n");
    test::write_file(home / "bin" / "java", java_script(8));
    fs::permissions(home / "bin" / "java", fs::perms::owner_all);
    // Goes in front of the machine's own PATH, which is kept so that other programs are still
    // found.
    sandbox.set_env("PATH", (home / "bin").string() + ":" + std::getenv("PATH"));
    const versions::JavaRequirement need{.spec = JavaVersionSpec{.majorVersion = 8, .component = "jre-legacy"},
                                         .java8_only = true};

    serve_runtime({{"bin/java", {.bytes = java_script(8), .executable = true}}}, {}, "jre-legacy");
    auto downloaded = versions::prepare_java_runtime(client, need, "1.12.2", recorder.reporter());
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(downloaded->program, sandbox.app_dir() / "runtime" / "jre-legacy" / "bin" / "java");
    // No value means no limit: the heap is held down only when the 32-bit Java is the one chosen.
    EXPECT_EQ(downloaded->max_heap_mb, std::nullopt);
    EXPECT_TRUE(recorder.warnings.empty()) << ::testing::PrintToString(recorder.warnings);

    // With the service down and no runtime downloaded before, the 32-bit Java 8 is what there is.
    fs::remove_all(sandbox.app_dir() / "runtime");
    fake.serve(IndexPath, {.status = 503, .body = "down"});
    auto narrow = versions::prepare_java_runtime(client, need, "1.12.2", recorder.reporter());
    ASSERT_TRUE(narrow) << narrow.error();
    EXPECT_EQ(narrow->program, home / "bin" / "java");
    EXPECT_EQ(narrow->max_heap_mb, std::optional<std::uint32_t>(1024));
    ASSERT_EQ(recorder.warnings.size(), 1u);
    EXPECT_TRUE(recorder.warnings[0].starts_with("No 64-bit Java 8 was found and none could be downloaded ("))
        << recorder.warnings[0];
    EXPECT_TRUE(recorder.warnings[0].ends_with(
        "): Minecraft 1.12.2 starts on the 32-bit Java 8 at " + (home / "bin" / "java").string() +
        "; a 32-bit Java cannot reserve a larger heap, so the game gets at most 1024 MiB of memory. A 64-bit Java 8 "
        "lifts this limit."))
        << recorder.warnings[0];
}

// Javas on the PATH beside the machine's Java 17, each a home with a program that answers
// "-version" with its text: with no Java of the required major the nearest newer one stands in,
// and an early-access Java without a `release` file reads as its release.
TEST_F(JavaRuntimeTest, TheNearestNewerJavaStandsInAndAnEarlyAccessOneReadsAsItsNumber) {
    // Writes no `release` file, so the version can only come from running the program. The result
    // is the program's path, which the cases compare with the one chosen.
    auto home_with = [&](const std::string& name, const std::string& version) {
        const fs::path program = sandbox.root() / name / "bin" / "java";
        test::write_file(program, fmt::format("#!/bin/sh\necho 'openjdk version \"{}\" 2026-03-17' >&2\n", version));
        fs::permissions(program, fs::perms::owner_all);
        return program;
    };
    const fs::path ea26 = home_with("jdk-26-ea", "26-ea");
    const fs::path j25 = home_with("jdk-25", "25");
    const fs::path j22 = home_with("jdk-22", "22.0.1");
    struct Case {
        std::uint32_t required;
        std::vector<fs::path> path;
        fs::path chosen;
    } cases[] = {
        {26, {j25, ea26}, ea26},
        {21, {j25, ea26, j22}, j22},
    };
    // Copied once before the loop, so that each case adds its folders to the machine's PATH and
    // not to the one the previous case set.
    const std::string machine_path = std::getenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.string());
        std::string path;
        for (const auto& p : c.path) path += p.parent_path().string() + ":";
        sandbox.set_env("PATH", path + machine_path);
        auto r = versions::prepare_java_runtime(client, JavaVersionSpec{.majorVersion = c.required}, "26.1",
                                                recorder.reporter());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->program, c.chosen);
    }
    EXPECT_EQ(fake.total(), 0); // nothing was downloaded
}

// When the machine already has a fitting Java the step is silent: no request, no status and no log
// line.
TEST_F(JavaRuntimeTest, InstalledJavaIsUsedWithoutARequest) {
    auto r = versions::prepare_java_runtime(client, JavaVersionSpec{.majorVersion = 17}, "1.20.1", recorder.reporter());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(versions::java_major_version(r->console_twin), 17u);
    EXPECT_EQ(fake.total(), 0);
    EXPECT_TRUE(recorder.statuses.empty());
    EXPECT_TRUE(recorder.lines.empty());
}

// ---- the real runtime index ---------------------------------------------------------------------

TEST(JavaRuntimeIndex, RealIndexReadsAndLooksUpLikeAnIndependentReader) {
    fs::path file = test::sample_data_dir() / "mojang" / "java-runtime" / "all.json";
    auto index = json::read_document<versions::JavaRuntimeIndex>(test::read_file(file));
    ASSERT_TRUE(index) << index.error();
    // python3 reads the same document: platform, component, then the first entry's url and name.
    std::string out_file = (fs::temp_directory_path() / fmt::format("tolvex-index-{}.txt", ::getpid())).string();
    // Both listings must come out in the same order: python sorts platforms and components, and
    // the loop below relies on the order in which the index hands them out. A component with an
    // empty list prints "-" on both sides.
    std::string cmd = "python3 -c \"import json,sys\nd=json.load(open(sys.argv[1]))\nfor p in sorted(d):\n for c in "
                      "sorted(d[p]):\n  l=d[p][c]\n  print(p, c, (l[0]['manifest']['url']+' '+l[0]['version']['name']) if l "
                      "else '-')\" '" +
                      file.string() + "' > '" + out_file + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string expected = test::read_file(out_file);
    // Removed as soon as it has been read, so a failed comparison below leaves no file behind.
    fs::remove(out_file);
    std::string ours;
    std::size_t platforms = 0;
    for (const auto& [platform, components] : *index) {
        ++platforms;
        for (const auto& [component, releases] : components) {
            auto e = versions::find_runtime_entry(*index, platform, component);
            ours += platform + " " + component + " " + (e ? e->manifest.url + " " + e->version.name : "-") + "\n";
        }
    }
    // Equal listings alone would also pass if both were empty, so the number of platforms in the
    // sample file is fixed here.
    EXPECT_EQ(platforms, 8u);
    EXPECT_EQ(ours, expected);
    auto gamma = versions::find_runtime_entry(*index, "linux", "java-runtime-gamma");
    ASSERT_TRUE(gamma);
    EXPECT_TRUE(gamma->version.name.starts_with("17.")) << gamma->version.name;
    EXPECT_FALSE(versions::find_runtime_entry(*index, "linux", "no-such-component"));
}

} // namespace
} // namespace tolvex
