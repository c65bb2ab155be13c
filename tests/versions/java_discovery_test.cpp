#include "core/versions/java_discovery.hpp"
#include "core/common/data_dir.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace tolvex {
namespace {
namespace fs = std::filesystem;
using versions::JavaPlatform;
using versions::JavaSearchEnv;
using versions::JavaVersionSpec;

TEST(JavaProbe, VersionLineTable) {
    struct Case {
        const char* name;
        const char* err;
        std::uint32_t major;
    } cases[] = {
        {"legacy", "java version \"1.8.0_381\"\nJava(TM) SE Runtime Environment (build 1.8.0_381-b09)\n", 8},
        {"17.0.8", "openjdk version \"17.0.8\" 2023-07-18\nOpenJDK Runtime Environment\n", 17},
        {"21", "openjdk version \"21\" 2023-09-19\n", 21},
        {"21.0.2 with date", "openjdk version \"21.0.2\" 2024-01-16 LTS\r\n", 21},
        {"early access", "openjdk version \"22-ea\" 2024-03-19\n", 17},
        {"no line", "Error: could not find libjava.so\n", 17},
        {"empty", "", 17},
        {"1.x not a number", "java version \"1.x.0\"\n", 8},
        {"one quote", "openjdk version \"25.0.1\n", 25},
        {"plus sign", "openjdk version \"+21.0.1\"\n", 21},
        {"overflow", "openjdk version \"4294967296\"\n", 17},
        {"unquoted version line skipped",
         "Picked up JAVA_TOOL_OPTIONS: -Xmx1g\nversion unknown\nopenjdk version \"11.0.2\"\n", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versions::parse_java_major(c.err), c.major);
    }
}

class JavaProgramTest : public test::SandboxTest {
protected:
    // A stand-in program that prints `text` on the given stream ("1" or "2").
    fs::path fake_java(const std::string& name, const std::string& text, const char* fd = "2") {
        fs::path p = sandbox.root() / name / "bin" / "java";
        test::write_file(p, "#!/bin/sh\nprintf '%s\\n' '" + text + "' >&" + fd + "\n");
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    // A stand-in at <name>/bin/java that prints `version` and notes each start in runs.txt.
    fs::path counting_java(const std::string& name, const std::string& version) {
        fs::path p = sandbox.root() / name / "bin" / "java";
        test::write_file(p, "#!/bin/sh\necho run >> '" + runs.string() + "'\nprintf '%s\\n' 'openjdk version \"" +
                                version + "\"' >&2\n");
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    int run_count() const {
        auto text = test::read_file(runs);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    const fs::path runs = sandbox.root() / "runs.txt";
};

TEST_F(JavaProgramTest, ProbeReadsStandardErrorOnly) {
    EXPECT_EQ(versions::java_major_version(fake_java("a", "openjdk version \"21.0.2\" 2024-01-16")), 21u);
    EXPECT_EQ(versions::java_major_version(fake_java("b", "openjdk version \"21.0.2\" 2024-01-16", "1")), 17u);
    EXPECT_EQ(versions::java_major_version(sandbox.root() / "missing" / "java"), 17u);
}

// A launch must not start a Java it already knows: the version is remembered by path and by the
// file's identity and time, in the process and in the data folder, until the program changes.
TEST_F(JavaProgramTest, ProbeRunsOncePerProgramUntilItChanges) {
    const fs::path java = counting_java("counted", "21.0.2");
    EXPECT_EQ(versions::java_major_version(java), 21u);
    EXPECT_EQ(versions::java_major_version(java), 21u);
    EXPECT_EQ(run_count(), 1);
    // A new process reads what the last one learnt.
    versions::forget_java_probes();
    EXPECT_EQ(versions::java_major_version(java), 21u);
    EXPECT_EQ(run_count(), 1);
    EXPECT_TRUE(fs::exists(common::app_data_dir() / "java-versions.json"));
    // Another build at the same path is probed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::remove(java);
    counting_java("counted", "17.0.8");
    EXPECT_EQ(versions::java_major_version(java), 17u);
    EXPECT_EQ(run_count(), 2);
    // A damaged cache file costs a probe, nothing more.
    test::write_file(common::app_data_dir() / "java-versions.json", "{not json");
    versions::forget_java_probes();
    EXPECT_EQ(versions::java_major_version(java), 17u);
    EXPECT_EQ(run_count(), 3);
}

TEST(JavaRelease, VersionLineTable) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::uint32_t> major;
    } cases[] = {
        {"legacy", "JAVA_VERSION=\"1.8.0_392\"\nOS_NAME=\"Linux\"\n", 8},
        {"17", "IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"17.0.9\"\n", 17},
        {"21 alone, CRLF", "JAVA_VERSION=\"21\"\r\n", 21},
        {"early access", "JAVA_VERSION=\"22-ea\"\n", 22},
        {"unquoted", "JAVA_VERSION=11.0.2\n", 11},
        {"the runtime version is another key", "JAVA_RUNTIME_VERSION=\"17.0.9+9\"\n", std::nullopt},
        {"no version line", "OS_NAME=\"Linux\"\n", std::nullopt},
        {"not a number", "JAVA_VERSION=\"next\"\n", std::nullopt},
        {"zero", "JAVA_VERSION=\"0\"\n", std::nullopt},
        {"overflow", "JAVA_VERSION=\"4294967296\"\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versions::parse_release_major(c.text), c.major);
    }
}

// A home with a `release` file is not started to learn its version; one without, or whose file is
// not a regular one, is probed as before.
TEST_F(JavaProgramTest, ReleaseFileSparesTheProbe) {
    auto home = [&](const std::string& name) { return counting_java(name, "11.0.2"); };
    const fs::path with_release = home("jdk21");
    test::write_file(sandbox.root() / "jdk21" / "release", "JAVA_VERSION=\"21.0.2\"\n");
    fs::create_directories(sandbox.root() / "usr" / "bin");
    fs::create_symlink(with_release, sandbox.root() / "usr" / "bin" / "java");
    const fs::path fifo_home = home("fifo");
    ASSERT_EQ(::mkfifo((sandbox.root() / "fifo" / "release").c_str(), 0644), 0);
    const fs::path plain_home = home("plain");
    struct Case {
        const char* name;
        fs::path program;
        std::uint32_t major;
        int runs_after;
    } cases[] = {
        {"release file", with_release, 21, 0},
        {"through a link to the home's program", sandbox.root() / "usr" / "bin" / "java", 21, 0},
        {"release is a FIFO", fifo_home, 11, 1},
        {"no release file", plain_home, 11, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versions::java_major_version(c.program), c.major);
        EXPECT_EQ(run_count(), c.runs_after);
    }
}

TEST(JavaProbeReal, InstalledJdkReportsSeventeen) {
    fs::path jdk = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
    EXPECT_EQ(versions::java_major_version(fs::exists(jdk) ? jdk : fs::path("java")), 17u);
}

TEST(JavaRules, RequiredMajorAndComponent) {
    struct Case {
        std::optional<JavaVersionSpec> spec;
        std::uint32_t major;
        const char* component;
    } cases[] = {
        // A version file without a requirement is of the Java 8 era (1.6.x and its snapshots).
        {std::nullopt, 8, "jre-legacy"},
        {JavaVersionSpec{.majorVersion = 17}, 17, "java-runtime-gamma"},
        {JavaVersionSpec{.majorVersion = 21}, 21, "java-runtime-delta"},
        {JavaVersionSpec{.majorVersion = 20}, 20, "java-runtime-gamma"},
        {JavaVersionSpec{.majorVersion = 8, .component = "jre-legacy"}, 8, "jre-legacy"},
        {JavaVersionSpec{.majorVersion = 25, .component = "java-runtime-epsilon"}, 25, "java-runtime-epsilon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.component);
        EXPECT_EQ(versions::required_java_major(c.spec), c.major);
        EXPECT_EQ(versions::java_runtime_component(c.spec, c.major), c.component);
    }
    EXPECT_EQ(versions::java_console_twin("C:\\jdk\\javaw.exe\\bin\\javaw.exe"), "C:\\jdk\\java.exe\\bin\\java.exe");
    EXPECT_EQ(versions::java_console_twin("C:\\JDK\\JAVAW.EXE"), "C:\\JDK\\JAVAW.EXE");
    EXPECT_EQ(versions::java_console_twin("/usr/bin/java"), "/usr/bin/java");
}

std::vector<std::string> candidates(JavaPlatform platform, std::string_view component, const JavaSearchEnv& env) {
    std::vector<std::string> out;
    versions::for_each_java_candidate(platform, component, env, [&](const std::string& c) {
        out.push_back(c);
        return false;
    });
    return out;
}

JavaSearchEnv listing(std::map<std::string, std::vector<std::string>> folders, std::vector<std::string> found = {}) {
    JavaSearchEnv env;
    env.list = [folders](const std::string& f) -> std::optional<std::vector<std::string>> {
        auto it = folders.find(f);
        if (it == folders.end()) return std::nullopt;
        return it->second;
    };
    env.program_search = [found] { return found; };
    return env;
}

TEST(JavaCandidates, WindowsOrder) {
    const std::string R = "C:\\Users\\me\\AppData\\Roaming\\.minecraft\\runtime";
    auto env = listing({{R, {"jre-legacy", "java-runtime-gamma"}},
                        {"C:\\Program Files\\Java", {"jdk-17.0.9", "jdk-8u392", "jdk-21.0.2"}}},
                       {"C:\\Windows\\System32\\javaw.exe"});
    env.roaming_dir = "C:\\Users\\me\\AppData\\Roaming";
    env.java_home = "C:\\jdk-17\\";
    std::vector<std::string> expected = {
        R + "\\java-runtime-gamma\\windows-x64\\java-runtime-gamma\\bin\\javaw.exe",
        R + "\\java-runtime-gamma\\windows-x86\\java-runtime-gamma\\bin\\javaw.exe",
        R + "\\jre-legacy\\windows-x64\\jre-legacy\\bin\\javaw.exe",
        R + "\\java-runtime-gamma\\windows-x64\\java-runtime-gamma\\bin\\javaw.exe",
        "C:\\jdk-17\\\\bin\\javaw.exe", // text concatenation: the doubled separator stays
        "C:\\Program Files\\Java\\javaw.exe",
        "C:\\Program Files\\Java\\jdk-8u392\\bin\\javaw.exe", // byte order, greatest first
        "C:\\Program Files\\Java\\jdk-21.0.2\\bin\\javaw.exe",
        "C:\\Program Files\\Java\\jdk-17.0.9\\bin\\javaw.exe",
        "C:\\Program Files\\Eclipse Adoptium\\javaw.exe",
        "C:\\Program Files\\Microsoft\\javaw.exe",
        "C:\\Program Files\\Eclipse Foundation\\javaw.exe",
        "C:\\Program Files\\Amazon Corretto\\javaw.exe",
        "C:\\Program Files\\Zulu\\javaw.exe",
        "C:\\Program Files\\Common Files\\Oracle\\Java\\javapath\\javaw.exe",
        "C:\\Windows\\System32\\javaw.exe",
    };
    EXPECT_EQ(candidates(JavaPlatform::Windows, "java-runtime-gamma", env), expected);
}

TEST(JavaCandidates, WindowsRuntimeFolderBesideTheRoamingFolder) {
    struct Case {
        std::optional<std::string> roaming;
        std::string first;
    } cases[] = {
        {"D:\\Profile\\AppData", "D:\\Profile\\Roaming\\.minecraft\\runtime\\c\\windows-x64\\c\\bin\\javaw.exe"},
        {std::nullopt, "C:\\Users\\Roaming\\.minecraft\\runtime\\c\\windows-x64\\c\\bin\\javaw.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto env = listing({});
        env.roaming_dir = c.roaming;
        EXPECT_EQ(candidates(JavaPlatform::Windows, "c", env).front(), c.first);
    }
    // A component that is not a plain folder name is never joined.
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "c:x"}) {
        SCOPED_TRACE(bad);
        auto list = candidates(JavaPlatform::Windows, bad, listing({}));
        EXPECT_EQ(list.front(), "C:\\Program Files\\Java\\javaw.exe");
    }
}

TEST(JavaCandidates, LinuxOrder) {
    const std::string R = "/home/me/.minecraft/runtime";
    auto env = listing({{R, {"java-runtime-delta"}}, {"/usr/lib/jvm", {"java-17-openjdk-amd64", "temurin-25-jdk-amd64",
                                                                       "java-1.17.0-openjdk-amd64"}}},
                       {"/usr/bin/java"});
    env.home_dir = "/home/me";
    env.java_home = "/opt/jdk";
    std::vector<std::string> expected = {
        R + "/java-runtime-gamma/linux/java-runtime-gamma/bin/java",
        R + "/java-runtime-gamma/linux-i386/java-runtime-gamma/bin/java",
        R + "/java-runtime-delta/linux/java-runtime-delta/bin/java",
        "/opt/jdk/bin/java",
        "/usr/lib/jvm/java",
        "/usr/lib/jvm/temurin-25-jdk-amd64/bin/java",
        "/usr/lib/jvm/java-17-openjdk-amd64/bin/java",
        "/usr/lib/jvm/java-1.17.0-openjdk-amd64/bin/java",
        "/usr/bin/java",
    };
    EXPECT_EQ(candidates(JavaPlatform::Linux, "java-runtime-gamma", env), expected);
    // Without a home there is no official runtime folder to look in.
    env.home_dir.reset();
    EXPECT_EQ(candidates(JavaPlatform::Linux, "java-runtime-gamma", env).front(), "/opt/jdk/bin/java");
}

// The choice among candidates, on real folders in the sandbox with a probe that reads a table.
class JavaChoiceTest : public test::SandboxTest {
protected:
    std::string java_at(const std::string& folder, std::uint32_t major) {
        fs::path p = sandbox.root() / folder / "bin" / "java";
        test::write_file(p, "");
        majors[fs::path(p).string()] = major;
        return p.string();
    }
    Result<fs::path> choose(std::optional<JavaVersionSpec> spec, JavaSearchEnv env,
                            versions::NewerJava newer = versions::NewerJava::WhereItStandsIn) {
        env.home_dir = sandbox.home().string();
        return versions::find_java(
            spec, JavaPlatform::Linux, env,
            [&](const fs::path& p) {
                ++probes[p.string()];
                auto it = majors.find(p.string());
                return it == majors.end() ? 0u : it->second; // the machine's own Java never qualifies here
            },
            newer);
    }
    std::map<std::string, std::uint32_t> majors;
    std::map<std::string, int> probes;
};

TEST_F(JavaChoiceTest, ExactMatchWinsOverAnEarlierNewerOne) {
    auto env = listing({});
    env.java_home = (sandbox.root() / "jdk-21").string();
    java_at("jdk-21", 21);
    std::string exact = java_at("jdk-17", 17);
    env.program_search = [=] { return std::vector<std::string>{exact}; };
    auto r = choose(JavaVersionSpec{.majorVersion = 17}, env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->string(), exact);
}

TEST_F(JavaChoiceTest, FirstNewerOneInCandidateOrderIsTheFallback) {
    std::string runtime = (sandbox.home() / ".minecraft" / "runtime").string();
    std::string official = java_at("home/.minecraft/runtime/java-runtime-epsilon/linux/java-runtime-epsilon", 25);
    std::string java_home = java_at("jdk-22", 22);
    auto env = listing({{runtime, {"java-runtime-epsilon"}}});
    env.java_home = (sandbox.root() / "jdk-22").string();
    auto r = choose(JavaVersionSpec{.majorVersion = 21}, env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->string(), official); // met first, though not the newest... and not the nearest
    EXPECT_EQ(probes[java_home], 1);
}

TEST_F(JavaChoiceTest, ANewerJavaNeverStandsInForJava8UnlessAskedFor) {
    auto env = listing({});
    env.java_home = (sandbox.root() / "jdk-17").string();
    const std::string newer = java_at("jdk-17", 17);
    // Versions up to 1.16 ask for 8, and so does a version file that names no Java.
    for (const auto& spec : {std::optional<JavaVersionSpec>(JavaVersionSpec{.majorVersion = 8, .component = "jre-legacy"}),
                             std::optional<JavaVersionSpec>()}) {
        auto r = choose(spec, env);
        ASSERT_FALSE(r) << r->string();
        EXPECT_EQ(r.error(), "Java 8 not found. Install it from https://www.java.com/download/ or launch Minecraft once "
                             "with the official launcher.");
        auto last_resort = choose(spec, env, versions::NewerJava::Always);
        ASSERT_TRUE(last_resort) << last_resort.error();
        EXPECT_EQ(last_resort->string(), newer);
    }
    // An exact Java 8 is still taken where it stands.
    const std::string eight = java_at("jre-8", 8);
    env.program_search = [=] { return std::vector<std::string>{eight}; };
    auto r = choose(JavaVersionSpec{.majorVersion = 8}, env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->string(), eight);
}

TEST_F(JavaChoiceTest, OlderOnlyFailsNamingTheRequiredMajor) {
    auto env = listing({});
    env.java_home = (sandbox.root() / "jdk-17").string();
    java_at("jdk-17", 17);
    std::string old = java_at("jre-8", 8);
    env.program_search = [=] { return std::vector<std::string>{old, old}; };
    auto r = choose(JavaVersionSpec{.majorVersion = 21}, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Java 21 not found. Install it from https://www.java.com/download/ or launch Minecraft once "
                         "with the official launcher.");
    // Candidates are not de-duplicated.
    EXPECT_EQ(probes[old], 2);
}

TEST_F(JavaChoiceTest, MissingCandidatesAreNotProbedAndAFolderNamedJavaCounts) {
    auto env = listing({});
    env.java_home = (sandbox.root() / "nothing-here").string();
    fs::create_directories(sandbox.root() / "odd" / "bin" / "java");
    majors[(sandbox.root() / "odd" / "bin" / "java").string()] = 17;
    env.program_search = [&] { return std::vector<std::string>{(sandbox.root() / "odd" / "bin" / "java").string()}; };
    auto r = choose(JavaVersionSpec{.majorVersion = 17}, env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, sandbox.root() / "odd" / "bin" / "java");
    EXPECT_EQ(probes.count((sandbox.root() / "nothing-here" / "bin" / "java").string()), 0u);
}

TEST(JavaDiscoveryReal, FindsTheInstalledJdk) {
    test::Sandbox sandbox;
    auto r = versions::find_java(JavaVersionSpec{.majorVersion = 17});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(versions::java_major_version(*r), 17u) << r->string();
}

} // namespace
} // namespace tolvex
