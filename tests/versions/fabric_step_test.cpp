// The Fabric step against a loopback Fabric meta and maven; Maven coordinates; the real installed
// Fabric profiles.
#include "core/common/data_dir.hpp"
#include "core/versions/fabric.hpp"
#include "core/versions/maven.hpp"
#include "support/run_command.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"
#include "versions/mojang_fake.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace tolvex::versions {
namespace {

namespace fs = std::filesystem;

// A coordinate has exactly three parts, group:artifact:version. Dots in the group become folders,
// while dots in the artifact and version stay: a.b.c:lib:1.0 gives a/b/c/lib/1.0/lib-1.0.jar.
// Empty parts, "." and "..", and either kind of slash are refused, so a name from a profile cannot
// lead out of the libraries folder. "a...b" fails because its group splits into empty pieces.
TEST(MavenCoordinate, PathsAndRefusals) {
    struct Case {
        const char* coordinate;
        const char* path; // nullptr: refused
    } cases[] = {
        {"a.b.c:lib:1.0", "a/b/c/lib/1.0/lib-1.0.jar"},
        {"x.y:z:2.5", "x/y/z/2.5/z-2.5.jar"},
        {"net.fabricmc:tiny-mappings-parser:0.3.0+build.17",
         "net/fabricmc/tiny-mappings-parser/0.3.0+build.17/tiny-mappings-parser-0.3.0+build.17.jar"},
        {"a:b", nullptr},
        {"a:b:c:d", nullptr},
        {"a:..:b", nullptr},
        {"a:b:..", nullptr},
        {"a:.:b", nullptr},
        {"..:b:c", nullptr},
        {"a...b:c:d", nullptr},
        {":b:c", nullptr},
        {"a:b:", nullptr},
        {"a:b/c:1", nullptr},
        {"a:b\\c:1", nullptr},
        {"a/b:c:1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coordinate);
        auto r = maven_coordinate_path(c.coordinate);
        if (c.path) {
            // generic_string() writes forward slashes on every platform, so one table serves them
            // all.
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->generic_string(), c.path);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), fmt::format("Invalid Maven coordinate: {}", c.coordinate));
        }
    }
    // However many slashes end the repository address, exactly one separates it from the path.
    EXPECT_EQ(maven_file_url("http://h/m///", fs::path("a/b/c.jar")), "http://h/m/a/b/c.jar");
}

// A loader whose `stable` is absent counts as not stable: b is passed over for c in the first
// list, and c wins over d by coming earlier. With no stable entry the first of the list is taken,
// and an empty list gives nullptr.
TEST(FabricChoice, FirstStableElseFirst) {
    auto info = [](const char* v, std::optional<bool> s) { return FabricLoaderInfo{v, s}; };
    // The list is a temporary that lives until the end of this expression, so the answer is read
    // at once and not kept.
    EXPECT_EQ(choose_fabric_loader({info("a", false), info("b", std::nullopt), info("c", true), info("d", true)})->version, "c");
    EXPECT_EQ(choose_fabric_loader({info("a", false), info("b", false)})->version, "a");
    EXPECT_EQ(choose_fabric_loader({info("a", std::nullopt), info("b", std::nullopt)})->version, "a");
    EXPECT_EQ(choose_fabric_loader({}), nullptr);
}

// One loopback host plays both the metadata service and the two library repositories. run()
// performs the whole step as a launch would and collects its status calls and log lines, which a
// test then compares together with the files and the request counts.
class FabricStepTest : public test::SandboxTest {
protected:
    void SetUp() override {
        // Both addresses are set before run() creates a client and starts the step, so no request
        // leaves the machine.
        sandbox.set_env("TOLVEX_FABRIC_META_BASE", meta.base_url());
        sandbox.set_env("TOLVEX_FABRIC_MAVEN_REPOSITORY", meta.url("/fabric-maven"));
        sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "1");
        // The service answers only requests with the step's three headers.
        auto checked = [this](std::string body) {
            return [this, body](const httplib::Request& req, httplib::Response& res) {
                if (req.get_header_value("User-Agent") != "TolvexLauncher/0.1.0" ||
                    req.get_header_value("Accept") != "application/json" ||
                    req.get_header_value("Accept-Encoding") != "identity") {
                    res.status = 403;
                    res.set_content("bad headers", "text/plain");
                    return;
                }
                res.set_content(body, "application/json");
            };
        };
        meta.handle("/v2/versions/loader", checked(loader_list));
        meta.handle("/v2/versions/loader/1.20.1/0.15.11/profile/json", checked(profile));
        // A game version the service does not know. The loader list still succeeds, so the failure
        // comes from the second request.
        meta.handle("/v2/versions/loader/9.9/0.15.11/profile/json", [](const httplib::Request&, httplib::Response& res) {
            res.status = 400;
            res.set_content("no mappings for version", "text/plain");
        });
        // The first library names a repository of its own; the loader names none and comes from
        // the configured maven address.
        meta.serve("/own-repo/org/ow2/asm/asm/9.6/asm-9.6.jar", {.body = asm_jar});
        meta.serve(LoaderJarPath, {.body = loader_jar});
    }
    // Each call makes a new client, but `statuses` and `log` keep growing over the calls of one
    // test, so they have to be compared before a second run.
    Result<LoaderSetup> run(const std::string& game_version) {
        auto client = common::http_client();
        if (!client) return fail(client.error());
        LoaderHooks hooks;
        hooks.status = [this](const std::string& s, const std::string& m, float p) { statuses.push_back({s, m, p}); };
        hooks.log = [this](std::string_view line) { log.emplace_back(line); };
        return prepare_fabric_loader(*client, game_version, hooks);
    }
    static constexpr const char* LoaderJarPath = "/fabric-maven/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
    // Both are real archives and not plain text, because a library already on disk is kept only
    // when it opens as a jar.
    const std::string asm_jar = test::make_stored_zip({{"org/objectweb/asm/Opcodes.class", "asm"}});
    const std::string loader_jar = test::make_stored_zip({{"net/fabricmc/loader/Loader.class", "loader"}});
    // The wanted 0.15.11 is neither first nor last, so taking either end of the list would be
    // noticed.
    std::string loader_list = R"([{"version":"0.16.0-beta","stable":false},{"version":"0.15.11","stable":true},)"
                              R"({"version":"0.14.21","stable":true}])";
    std::string profile = R"({"id":"x","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
                          R"("arguments":{"game":[],"jvm":["-DFabricMcEmu= net.minecraft.client.main.Main "]},)"
                          R"("libraries":[{"name":"org.ow2.asm:asm:9.6","url":"http://127.0.0.1:1/own-repo///","sha1":"x"},)"
                          R"({"name":"net.fabricmc:fabric-loader:0.15.11"}]})";
    struct StatusCall {
        std::string stage, message;
        float progress;
    };
    std::vector<StatusCall> statuses;
    std::vector<std::string> log;
    test::HttpFake meta;
};

// Covers a first preparation in full and then two repeats: one with both libraries damaged on
// disk, one with both intact.
TEST_F(FabricStepTest, PreparesTheProfileAndItsLibraries) {
    std::string text = profile;
    text.replace(text.find("http://127.0.0.1:1"), 18, meta.base_url());
    meta.handle("/v2/versions/loader/1.20.1/0.15.11/profile/json",
                [text](const httplib::Request&, httplib::Response& res) { res.set_content(text, "application/json"); });
    auto r = run("1.20.1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "Fabric");
    EXPECT_EQ(r->main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
    const fs::path libs = common::libraries_dir();
    ASSERT_EQ(r->classpath.size(), 2u);
    // The class path keeps the order of the profile's libraries, so the entries can be checked by
    // index.
    EXPECT_EQ(r->classpath[0],
              (ClasspathEntry{"org.ow2.asm:asm:9.6", libs / "org/ow2/asm/asm/9.6/asm-9.6.jar"}));
    EXPECT_EQ(r->classpath[1],
              (ClasspathEntry{"net.fabricmc:fabric-loader:0.15.11",
                              libs / "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar"}));
    EXPECT_EQ(test::read_file(r->classpath[0].file), asm_jar);
    EXPECT_EQ(test::read_file(r->classpath[1].file), loader_jar);
    EXPECT_TRUE(r->game_args.empty());
    ASSERT_EQ(r->jvm_args.size(), 1u);
    // The inner and the trailing space belong to the value; trimming or splitting it would change
    // what the JVM gets.
    EXPECT_EQ(r->jvm_args[0], "-DFabricMcEmu= net.minecraft.client.main.Main ");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].message, "Preparing Fabric loader\u2026");
    EXPECT_EQ(statuses[0].progress, 0.2f);
    // The log is compared whole, so its order counts too: list, profile, choice, then one line for
    // each library. The own-repo line shows the three slashes reduced to one.
    const std::vector<std::string> expected_log{
        "Fetching Fabric loader versions from: " + meta.url("/v2/versions/loader"),
        "Preparing Fabric profile from: " + meta.url("/v2/versions/loader/1.20.1/0.15.11/profile/json"),
        "Fabric loader selected: 0.15.11, main class: net.fabricmc.loader.impl.launch.knot.KnotClient",
        "Fabric library: " + meta.url("/own-repo/org/ow2/asm/asm/9.6/asm-9.6.jar"),
        "Fabric library: " + meta.url("/fabric-maven/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar"),
    };
    EXPECT_EQ(log, expected_log);

    // A second launch asks the service again; a present library that opens as a jar is kept
    // without a request, one that does not (a portal's page, a torn file) is fetched again.
    test::write_file(r->classpath[0].file, "<html>Sign in to the network</html>");
    // A ZIP file has its directory at the end, so the first half alone cannot be opened as a jar.
    test::write_file(r->classpath[1].file, loader_jar.substr(0, loader_jar.size() / 2));
    auto again = run("1.20.1");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(test::read_file(again->classpath[0].file), asm_jar);
    EXPECT_EQ(test::read_file(again->classpath[1].file), loader_jar);
    // One request from the first run and one for the damaged file. The third run finds good jars
    // and leaves both counts at 2.
    EXPECT_EQ(meta.count("/own-repo/org/ow2/asm/asm/9.6/asm-9.6.jar"), 2);
    EXPECT_EQ(meta.count(LoaderJarPath), 2);
    ASSERT_TRUE(run("1.20.1"));
    EXPECT_EQ(meta.count("/own-repo/org/ow2/asm/asm/9.6/asm-9.6.jar"), 2);
    // The list is not cached between runs: three runs, three requests.
    EXPECT_EQ(meta.count("/v2/versions/loader"), 3);
}

// Where the repository serves a ".sha1" beside a jar, the fetched jar must match it.
TEST_F(FabricStepTest, LibrariesAreVerifiedWithTheDigestServedBesideThem) {
    const fs::path loader = common::libraries_dir() / "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar";
    // Only a well-formed digest that differs makes the step fail. A missing one, or a web page in
    // its place, is treated as no digest, and the jar is accepted. Upper-case letters and a file
    // name after the digest do not matter.
    struct Case {
        const char* name;
        std::string sha1_file; // empty: none served
        std::string served;
        bool succeeds;
    } cases[] = {
        {"matching digest with a file name", common::sha1_hex(loader_jar) + "  fabric-loader-0.15.11.jar\n", loader_jar, true},
        {"upper-case digest", [&] {
             std::string d = common::sha1_hex(loader_jar);
             // The cast to unsigned char is needed because toupper is undefined for negative
             // values other than EOF.
             for (auto& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             return d;
         }(), loader_jar, true},
        {"no digest served", "", loader_jar, true},
        {"digest of other bytes", common::sha1_hex("other"), loader_jar, false},
        {"not a digest", "<html>nope</html>", loader_jar, true},
    };
    std::string text = profile;
    text.replace(text.find("http://127.0.0.1:1"), 18, meta.base_url());
    meta.handle("/v2/versions/loader/1.20.1/0.15.11/profile/json",
                [text](const httplib::Request&, httplib::Response& res) { res.set_content(text, "application/json"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the jar left by the previous row would be kept without a request, and the
        // row's digest would never be used.
        fs::remove(loader);
        // The 404 is set explicitly because the path would otherwise go on serving the digest of
        // an earlier row.
        if (c.sha1_file.empty()) meta.serve(std::string(LoaderJarPath) + ".sha1", {.status = 404});
        else meta.serve(std::string(LoaderJarPath) + ".sha1", {.body = c.sha1_file});
        meta.serve(LoaderJarPath, {.body = c.served});
        auto r = run("1.20.1");
        EXPECT_EQ(r.has_value(), c.succeeds) << (r ? "" : r.error());
        if (c.succeeds) {
            EXPECT_EQ(test::read_file(loader), c.served);
        } else {
            EXPECT_TRUE(r.error().starts_with("Failed to download Fabric library net.fabricmc:fabric-loader:0.15.11: SHA1 mismatch for "))
                << r.error();
            // After a mismatch no file may remain under the final name, or the next run would find
            // a jar that opens and keep it.
            EXPECT_FALSE(fs::exists(loader));
        }
    }
}

// Each row breaks one stage, in the order the step goes through them: list, profile, coordinates,
// download. Messages are compared in full because they are what the caller gets to see.
TEST_F(FabricStepTest, Failures) {
    struct Case {
        const char* name;
        std::string list;
        std::string profile;
        // Every row but the last keeps this default, so only the unknown version needs to name its
        // own.
        std::string game_version = "1.20.1";
        std::string error;
    };
    const std::string ok_list = R"([{"version":"0.15.11","stable":true}])";
    // The positions in the messages follow from the bodies: {"mainClass":"M"} is 17 characters
    // long, and the missing field is noticed at its closing brace, hence column 17. The library
    // g:none:1 has no address of its own, so its 404 names the configured maven repository.
    const Case cases[] = {
        {.name = "empty list", .list = "[]", .profile = profile, .error = "No Fabric loader versions found"},
        {.name = "object list", .list = "{}", .profile = profile,
         .error = "Could not parse Fabric loader versions: invalid type: map, expected a sequence at line 1 column 0"},
        {.name = "no profile", .list = ok_list, .profile = R"({"mainClass":"M"})",
         .error = "Could not parse Fabric launch profile: missing field `libraries` at line 1 column 17"},
        {.name = "classifier coordinate", .list = ok_list,
         .profile = R"({"mainClass":"M","libraries":[{"name":"a:b:c:natives"}]})",
         .error = "Invalid Maven coordinate: a:b:c:natives"},
        {.name = "climbing coordinate", .list = ok_list, .profile = R"({"mainClass":"M","libraries":[{"name":"a:..:b"}]})",
         .error = "Invalid Maven coordinate: a:..:b"},
        {.name = "missing library", .list = ok_list, .profile = R"({"mainClass":"M","libraries":[{"name":"g:none:1"}]})",
         .error = "Failed to download Fabric library g:none:1: HTTP 404 Not Found for " + meta.url("/fabric-maven/g/none/1/none-1.jar")},
        {.name = "unknown game version", .list = ok_list, .profile = profile, .game_version = "9.9",
         .error = "HTTP status client error (400 Bad Request) for url (" +
                  meta.url("/v2/versions/loader/9.9/0.15.11/profile/json") + ")"},
    };
    // Replaces the fixture's handlers with ones that do not look at the headers.
    auto answer = [this](const std::string& path, std::string body) {
        meta.handle(path, [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both paths are set again in every round, so no row depends on what the one before it
        // served. The 400 for version 9.9 stays as SetUp registered it.
        answer("/v2/versions/loader", c.list);
        answer("/v2/versions/loader/1.20.1/0.15.11/profile/json", c.profile);
        auto r = run(c.game_version);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

// Checks the path rule against a second, independent implementation, with the coordinates that
// real profiles contain.
TEST(FabricProfiles, RealProfilesReadAndMapToTheirPaths) {
    if (std::system("python3 -c 1 > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    for (const char* name : {"fabric-loader-0.14.21-1.20.1.json", "fabric-loader-0.15.11-1.20.1.json"}) {
        SCOPED_TRACE(name);
        const fs::path file = test::sample_data_dir() / "fabric" / name;
        // Read with the same type the step uses, so a field that real profiles write differently
        // would show up here.
        auto profile = json::read_document<FabricProfile>(test::read_file(file));
        ASSERT_TRUE(profile) << profile.error();
        EXPECT_EQ(profile->mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
        // The paths as python computes them from the coordinates.
        std::string command = fmt::format(
            "python3 -c \"import json,sys\nfor l in json.load(open(sys.argv[1]))['libraries']:\n"
            " g,a,v=l['name'].split(':'); print('/'.join(g.split('.')+[a,v,a+'-'+v+'.jar']))\" '{}'",
            file.string());
        // The script unpacks each name into exactly three parts, so a coordinate with a fourth
        // would raise an error and give a status other than 0. Its line breaks are real ones
        // inside the shell's double quotes, because a Python `for` cannot follow an import on the
        // same line.
        auto python = test::run_command(command);
        ASSERT_EQ(python.status, 0);
        const std::string& out = python.out;
        std::vector<std::string> ours;
        for (const auto& lib : profile->libraries) {
            auto p = maven_coordinate_path(lib.name);
            ASSERT_TRUE(p) << p.error();
            ours.push_back(p->generic_string());
        }
        std::string joined;
        // print ends each line with a newline, the last one too, so the same is done here before
        // the comparison.
        for (const auto& p : ours) joined += p + "\n";
        EXPECT_EQ(joined, out);
        // Two empty results would be equal as well, so the profile must have given at least one
        // library.
        EXPECT_FALSE(ours.empty());
    }
}

} // namespace
} // namespace tolvex::versions
