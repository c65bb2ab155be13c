/*
 * Checks how a Java program is found and judged: its major version from printed text or a
 * `release` file, its width, the places to look on each platform, and the choice among what is
 * there. Parsing and ordering are driven by tables of text, so those tests need no installed Java.
 * Where a program must be started, shell scripts in a sandbox stand in for it and log their
 * starts; where only the choice matters, empty files and in-memory maps replace the probe.
 * Candidate order carries through to the choice, since it settles ties between equal majors. The
 * two tests with Real in their suite names turn to the machine's own Java.
 */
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

// The number is taken from a quoted version, and 17 is the answer when none can be read. A leading
// "1." is enough for 8, even in "1.x.0". The closing quote may be absent and a leading plus is
// accepted. 4294967296 is 2^32, one past what uint32_t holds, so it has to end in the fallback 17
// and not wrap to 0. In the last row "version unknown" has no quote, so reading goes on to the
// line with 11.0.2.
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
        // The leading digits of an early-access or build form, as a `release` file is read.
        {"early access", "openjdk version \"22-ea\" 2024-03-19\n", 22},
        {"26-ea", "openjdk version \"26-ea\" 2026-03-17\n", 26},
        {"21-ea", "openjdk version \"21-ea\" 2023-09-19\n", 21},
        {"25 alone", "openjdk version \"25\" 2025-09-16\n", 25},
        {"build suffix", "openjdk version \"21+35\"\n", 21},
        {"1.8.0_402", "openjdk version \"1.8.0_402\"\n", 8},
        {"no digits", "openjdk version \"ea\"\n", 17},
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
        // The row's name is added to a failure message, since the check below is the same source
        // line for the whole table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versions::parse_java_major(c.err), c.major);
    }
}

class JavaProgramTest : public test::SandboxTest {
protected:
    // A stand-in program that prints `text` on the given stream ("1" or "2").
    fs::path fake_java(const std::string& name, const std::string& text, const char* fd = "2") {
        fs::path p = sandbox.root() / name / "bin" / "java";
        // The text lands inside single quotes in the script, so it must not hold a single quote
        // itself. It is an argument of printf and not its format, so a percent sign in it would
        // print as it is.
        test::write_file(p, "#!/bin/sh\nprintf '%s\\n' '" + text + "' >&" + fd + "\n");
        // Without the execute bit the script could not be started, and the probe would report its
        // fallback instead of the text.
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
    // One start writes one line, so newlines are counted. Before the first start there is no log;
    // the tests that expect 0 rely on read_file giving text without a newline for a missing file.
    int run_count() const {
        auto text = test::read_file(runs);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    // The initializer uses the sandbox of the base class, which is constructed before this member.
    const fs::path runs = sandbox.root() / "runs.txt";
};

TEST_F(JavaProgramTest, ProbeReadsStandardErrorOnly) {
    // The text says 21 while the fallback is 17, so the result shows whether the text was read.
    // Printed on stream 1 the same text gives 17, and so does a program that does not exist.
    EXPECT_EQ(versions::java_major_version(fake_java("a", "openjdk version \"21.0.2\" 2024-01-16")), 21u);
    EXPECT_EQ(versions::java_major_version(fake_java("b", "openjdk version \"21.0.2\" 2024-01-16", "1")), 17u);
    EXPECT_EQ(versions::java_major_version(sandbox.root() / "missing" / "java"), 17u);
}

// A launch must not start a Java it already knows: the version is remembered by path and by the
// file's identity and time, in the process and in the data folder, until the program changes.
TEST_F(JavaProgramTest, ProbeRunsOncePerProgramUntilItChanges) {
    const fs::path java = counting_java("counted", "21.0.2");
    EXPECT_EQ(versions::java_major_version(java), 21u);
    // The second question must be answered from memory: the log still shows a single start
    // afterwards.
    EXPECT_EQ(versions::java_major_version(java), 21u);
    EXPECT_EQ(run_count(), 1);
    // A new process reads what the last one learnt.
    versions::forget_java_probes();
    // The in-process memory is gone and the count stays at 1, so this 21 can only come from the
    // data folder.
    EXPECT_EQ(versions::java_major_version(java), 21u);
    EXPECT_EQ(run_count(), 1);
    EXPECT_TRUE(fs::exists(common::app_data_dir() / "java-versions.json"));
    // Another build at the same path is probed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Removing first makes a new file instead of new content in the old one. Both scripts have the
    // same length, so size cannot tell them apart, and an inode number may be reused; the pause
    // above makes sure that the times differ.
    fs::remove(java);
    counting_java("counted", "17.0.8");
    EXPECT_EQ(versions::java_major_version(java), 17u);
    EXPECT_EQ(run_count(), 2);
    // A damaged cache file costs a probe, nothing more.
    test::write_file(common::app_data_dir() / "java-versions.json", "{not json");
    // Needed for the damaged file to be read at all: the process still remembers 17 for this
    // program and would answer without opening it.
    versions::forget_java_probes();
    EXPECT_EQ(versions::java_major_version(java), 17u);
    EXPECT_EQ(run_count(), 3);
}

// Unlike the probe's parser, this one has no fallback: text without a usable number gives nullopt,
// so a caller can tell "not stated" from a version and start the program instead. Zero and 2^32
// count as unusable too. Quotes are optional and a carriage return at the line's end does no harm.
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

// Width has three answers, and Unknown is a proper one: an architecture name outside the known
// set, a missing OS_ARCH line or an unrecognised header must not be guessed as 32 or 64. The first
// half covers the text of a `release` file, the second the leading bytes of a program.
TEST(JavaBitsTable, ReleaseArchitectureAndExecutableHeader) {
    struct Case {
        const char* name;
        const char* text;
        versions::JavaBits bits;
    } release_cases[] = {
        {"x86", "JAVA_VERSION=\"1.8.0_402\"\nOS_ARCH=\"x86\"\n", versions::JavaBits::Bits32},
        {"i386", "OS_ARCH=\"i386\"\n", versions::JavaBits::Bits32},
        {"i586, CRLF", "OS_ARCH=\"i586\"\r\n", versions::JavaBits::Bits32},
        {"amd64", "OS_ARCH=\"amd64\"\n", versions::JavaBits::Bits64},
        {"x86_64 unquoted", "OS_ARCH=x86_64\n", versions::JavaBits::Bits64},
        {"aarch64", "OS_ARCH=\"aarch64\"\n", versions::JavaBits::Bits64},
        {"unknown name", "OS_ARCH=\"mystery\"\n", versions::JavaBits::Unknown},
        {"no line", "JAVA_VERSION=\"17\"\n", versions::JavaBits::Unknown},
    };
    for (const auto& c : release_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versions::parse_release_bits(c.text), c.bits);
    }
    // A PE file as java.exe is: "MZ", the signature's offset at 0x3C, "PE\0\0", the 20-byte file
    // header, then the optional header's magic.
    auto pe = [](std::uint16_t magic) {
        // 0x80 + 26 is 154 bytes: the signature (4), the file header (20) and the magic (2) from
        // 0x80 on. The data ends right after the magic, so a reader that insisted on more would
        // fail these rows.
        std::string h(0x80 + 26, '\0');
        h[0] = 'M', h[1] = 'Z';
        // The offset is a four-byte little-endian number whose other bytes are already zero. 0x80
        // is negative where char is signed, so the reader has to treat these bytes as unsigned to
        // get 128.
        h[0x3C] = static_cast<char>(0x80);
        // The length is given because the signature holds two NUL bytes; built from the bare
        // literal, the string would stop after "PE".
        h.replace(0x80, 4, std::string("PE\0\0", 4));
        // Low byte first: 0x20B is stored as 0x0B, 0x02 at 0x98 and 0x99.
        h[0x80 + 24] = static_cast<char>(magic & 0xFF), h[0x80 + 25] = static_cast<char>(magic >> 8);
        return h;
    };
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape. The fifth byte is the ELF class, 1 for 32-bit and 2 for 64-bit; 5 + 59 bytes
    // make 64, the size of a 64-bit ELF header.
    auto elf = [](char cls) { return std::string("\x7f" "ELF") + cls + std::string(59, '\0'); };
    // The row cut to 0x90 bytes ends before the magic at 0x98, so the length has to be checked
    // before the magic is read.
    struct Header {
        const char* name;
        std::string bytes;
        versions::JavaBits bits;
    } header_cases[] = {
        {"PE32 (32-bit java.exe)", pe(0x10B), versions::JavaBits::Bits32},
        {"PE32+ (64-bit java.exe)", pe(0x20B), versions::JavaBits::Bits64},
        {"PE with another magic", pe(0x107), versions::JavaBits::Unknown},
        {"PE signature past the end", pe(0x10B).substr(0, 0x90), versions::JavaBits::Unknown},
        {"ELF32", elf(1), versions::JavaBits::Bits32},
        {"ELF64", elf(2), versions::JavaBits::Bits64},
        {"script", "#!/bin/sh\nexec java \"$@\"\n", versions::JavaBits::Unknown},
        {"empty", "", versions::JavaBits::Unknown},
    };
    for (const auto& c : header_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versions::executable_bits(c.bytes), c.bits);
    }
}

// The width comes from the home's `release` file where it names one, else from the program's own
// header; this machine's Java is an ELF program of its own width.
TEST_F(JavaProgramTest, WidthIsReadFromTheReleaseFileElseTheProgram) {
    const fs::path script = fake_java("jre-x86", "openjdk version \"1.8.0_402\"");
    // The home has no `release` file yet and a script has no executable header, so nothing tells
    // the width, even though the program would run.
    EXPECT_EQ(versions::java_bits(script), versions::JavaBits::Unknown);
    test::write_file(sandbox.root() / "jre-x86" / "release", "JAVA_VERSION=\"1.8.0_402\"\nOS_ARCH=\"x86\"\n");
    // Same path as above, now with a `release` file: the earlier Unknown must not have been
    // remembered.
    EXPECT_EQ(versions::java_bits(script), versions::JavaBits::Bits32);
    // Without that JDK the running test program itself is used, which is also an ELF file of this
    // machine's width.
    const fs::path real = fs::exists("/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
                              ? fs::path("/usr/lib/jvm/java-17-openjdk-amd64/bin/java")
                              : fs::path("/proc/self/exe");
    // The copy goes into a home without a `release` file, so that only the header can give the
    // answer. copy_file follows the /proc/self/exe link and copies the program behind it.
    const fs::path copy = sandbox.root() / "plain" / "bin" / "java";
    fs::create_directories(copy.parent_path());
    fs::copy_file(real, copy);
    EXPECT_EQ(versions::java_bits(copy), versions::machine_java_bits());
    EXPECT_EQ(versions::java_bits(sandbox.root() / "missing" / "java"), versions::JavaBits::Unknown);
}

// A home with a `release` file is not started to learn its version; one without, or whose file is
// not a regular one, is probed as before.
TEST_F(JavaProgramTest, ReleaseFileSparesTheProbe) {
    auto home = [&](const std::string& name) { return counting_java(name, "11.0.2"); };
    const fs::path with_release = home("jdk21");
    test::write_file(sandbox.root() / "jdk21" / "release", "JAVA_VERSION=\"21.0.2\"\n");
    fs::create_directories(sandbox.root() / "usr" / "bin");
    // There is no `release` file under usr, so the link has to be resolved to the real program
    // before its home is searched.
    fs::create_symlink(with_release, sandbox.root() / "usr" / "bin" / "java");
    const fs::path fifo_home = home("fifo");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. If the
    // file's type were not checked first, this test would hang.
    ASSERT_EQ(::mkfifo((sandbox.root() / "fifo" / "release").c_str(), 0644), 0);
    const fs::path plain_home = home("plain");
    // runs_after is a running total over the shared log, so the rows depend on their order: the
    // first two start nothing, the FIFO home makes it 1 and the plain home 2.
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

// A component named by the version file is taken as it is, as with epsilon for 25. Without one it
// follows from the major: 21 gives delta, while 20 is still below that step and gives gamma.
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
    // The swap is plain, case-sensitive text replacement: it changes a folder called javaw.exe as
    // well as the program, leaves JAVAW.EXE alone and returns a path without the name unchanged.
    EXPECT_EQ(versions::java_console_twin("C:\\jdk\\javaw.exe\\bin\\javaw.exe"), "C:\\jdk\\java.exe\\bin\\java.exe");
    EXPECT_EQ(versions::java_console_twin("C:\\JDK\\JAVAW.EXE"), "C:\\JDK\\JAVAW.EXE");
    EXPECT_EQ(versions::java_console_twin("/usr/bin/java"), "/usr/bin/java");
}

std::vector<std::string> candidates(JavaPlatform platform, std::string_view component, const JavaSearchEnv& env) {
    std::vector<std::string> out;
    // Returning false tells the walk that the candidate was not accepted, so it goes on to the end
    // and the whole order can be compared.
    versions::for_each_java_candidate(platform, component, env, [&](const std::string& c) {
        out.push_back(c);
        return false;
    });
    return out;
}

// Builds a search environment from given folder contents instead of the disk. A folder that is not
// in the map gives nullopt, which is different from an existing folder with no entries. The home,
// roaming and JAVA_HOME values are left for the test to set.
JavaSearchEnv listing(std::map<std::string, std::vector<std::string>> folders, std::vector<std::string> found = {}) {
    JavaSearchEnv env;
    // Captured by value, because the environment outlives this function's parameters.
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
    // The wanted component comes first, in both widths, then the folders listed under the runtime
    // folder in x64 only, so gamma's x64 path appears twice. JAVA_HOME, the vendor folders and the
    // program search follow. Byte order compares characters, not numbers: after "jdk-", '8' is
    // greater than '2' and '1', so jdk-8u392 leads jdk-21.0.2. Vendor folders that cannot be
    // listed still give their own javaw.exe path.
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
    // The last part of the roaming path is replaced by Roaming: D:\Profile\AppData becomes
    // D:\Profile\Roaming. With no roaming path the base is C:\Users.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto env = listing({});
        env.roaming_dir = c.roaming;
        EXPECT_EQ(candidates(JavaPlatform::Windows, "c", env).front(), c.first);
    }
    // A component that is not a plain folder name is never joined.
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "c:x"}) {
        SCOPED_TRACE(bad);
        // With no JAVA_HOME and no runtime folder listed, a joined component would be the first
        // candidate. Seeing the first vendor folder there shows that the name was dropped; ".." or
        // a separator could otherwise lead out of the runtime folder.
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
    // As on Windows, the component is tried in both widths and the listed folders in one. In the
    // jvm folder greatest first puts temurin before java, and java-17 before java-1.17.0, because
    // '7' is greater than '.'.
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
    // Creates an empty file, since only candidates that exist are probed, and records the major
    // and width that the table reader will report for it. The key is the path's text, so the
    // candidate must be spelled exactly as it is here.
    std::string java_at(const std::string& folder, std::uint32_t major,
                        versions::JavaBits width = versions::JavaBits::Unknown) {
        fs::path p = sandbox.root() / folder / "bin" / "java";
        test::write_file(p, "");
        majors[fs::path(p).string()] = major;
        bits[fs::path(p).string()] = width;
        return p.string();
    }
    // Runs the real survey with three things fixed: the sandbox's home, so no official runtime of
    // the user is seen; a reader that looks in the maps and starts nothing; and a 64-bit machine
    // width, so the results do not depend on the host.
    versions::JavaSurvey survey(std::optional<JavaVersionSpec> spec, JavaSearchEnv env) {
        env.home_dir = sandbox.home().string();
        versions::JavaReader reader{.major =
                                        [&](const fs::path& p) {
                                            // Counted before the lookup, so that a candidate
                                            // unknown to the map shows up in probes too.
                                            ++probes[p.string()];
                                            auto it = majors.find(p.string());
                                            // The machine's own Java never qualifies here.
                                            return it == majors.end() ? 0u : it->second;
                                        },
                                    .bits = [&](const fs::path& p) { return bits[p.string()]; }};
        return versions::survey_java(spec, JavaPlatform::Linux, env, reader, versions::JavaBits::Bits64);
    }
    // Both steps as one: the survey sorts the candidates, then find_java picks from it for the
    // major that the specification requires.
    Result<fs::path> choose(std::optional<JavaVersionSpec> spec, JavaSearchEnv env) {
        return versions::find_java(survey(spec, std::move(env)), versions::required_java_major(spec));
    }
    std::map<std::string, std::uint32_t> majors;
    std::map<std::string, versions::JavaBits> bits;
    std::map<std::string, int> probes;
};

// Lets an empty slot be compared and printed like a path; the marker is not a path that the
// sandbox would produce.
std::string path_of(const std::optional<versions::FoundJava>& found) { return found ? found->program.string() : "<none>"; }

TEST_F(JavaChoiceTest, ExactMatchWinsOverAnEarlierNewerOne) {
    auto env = listing({});
    // JAVA_HOME is walked before the program search, so 21 is met first. It would do for 17, yet
    // the walk must go on to the exact match.
    env.java_home = (sandbox.root() / "jdk-21").string();
    java_at("jdk-21", 21);
    std::string exact = java_at("jdk-17", 17);
    env.program_search = [=] { return std::vector<std::string>{exact}; };
    auto r = choose(JavaVersionSpec{.majorVersion = 17}, env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->string(), exact);
}

// With no Java of the required major, the nearest newer one stands in, not the first met nor the
// newest; among equal majors the first met.
TEST_F(JavaChoiceTest, TheNearestNewerOneIsTheFallback) {
    std::string runtime = (sandbox.home() / ".minecraft" / "runtime").string();
    // java_at adds bin/java, so the folder repeats the component on both sides of the platform
    // name, as the official runtime layout does. The home/ prefix has to name the sandbox's home
    // for the walk to find it.
    std::string official = java_at("home/.minecraft/runtime/java-runtime-epsilon/linux/java-runtime-epsilon", 25);
    std::string java_home = java_at("jdk-22", 22);
    std::string vendor = java_at("jvm/jdk-22-again", 22);
    auto env = listing({{runtime, {"java-runtime-epsilon"}}});
    env.java_home = (sandbox.root() / "jdk-22").string();
    env.program_search = [=] { return std::vector<std::string>{vendor}; };
    // Required is 21 and the walk meets 25, 22 and 22. The first 22 replaces 25 because it is
    // nearer; the second is no nearer and leaves it in place. The probe counts below show that
    // both ends of the list were looked at.
    auto r = choose(JavaVersionSpec{.majorVersion = 21}, env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->string(), java_home);
    EXPECT_EQ(probes[official], 1);
    EXPECT_EQ(probes[vendor], 1);
}

TEST_F(JavaChoiceTest, ANewerJavaNeverStandsInForJava8) {
    auto env = listing({});
    env.java_home = (sandbox.root() / "jdk-21").string();
    java_at("jdk-21", 21);
    const std::string nearer = java_at("jdk-17", 17);
    env.program_search = [=] { return std::vector<std::string>{nearer}; };
    // Versions up to 1.16 ask for 8, and so does a version file that names no Java.
    for (const auto& spec : {std::optional<JavaVersionSpec>(JavaVersionSpec{.majorVersion = 8, .component = "jre-legacy"}),
                             std::optional<JavaVersionSpec>()}) {
        // Java 21 and 17 are both newer than 8, and neither may be returned; an empty
        // specification has to behave just like one that asks for 8.
        auto r = choose(spec, env);
        ASSERT_FALSE(r) << r->string();
        EXPECT_EQ(r.error(), "Java 8 not found. Install it from https://www.java.com/download/ or launch Minecraft once "
                             "with the official launcher.");
        // The survey still holds the nearest newer one, for a launch that may take it.
        EXPECT_EQ(path_of(survey(spec, env).newer), nearer);
    }
    // An exact Java 8 is still taken where it stands.
    const std::string eight = java_at("jre-8", 8);
    // Java 21 still comes first through JAVA_HOME; it must not hide the 8 behind it.
    env.program_search = [=] { return std::vector<std::string>{eight}; };
    auto r = choose(JavaVersionSpec{.majorVersion = 8}, env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->string(), eight);
}

// A 32-bit Java on this 64-bit machine is never the choice while one of the machine's width (or of
// a width nothing tells) serves; it is kept for a launch with nothing else.
TEST_F(JavaChoiceTest, AJavaOfTheMachinesWidthIsPreferredOverA32BitOne) {
    using versions::JavaBits;
    auto env = listing({});
    env.java_home = (sandbox.root() / "jre-8-x86").string();
    // This one is JAVA_HOME's Java, so it is met first in each row, and a choice by order alone
    // would take it.
    const std::string narrow8 = java_at("jre-8-x86", 8, JavaBits::Bits32);
    const std::string wide8 = java_at("jre-8-amd64", 8, JavaBits::Bits64);
    const std::string unknown8 = java_at("jre-8-script", 8);
    const std::string narrow17 = java_at("jdk-17-x86", 17, JavaBits::Bits32);
    const std::string wide21 = java_at("jdk-21", 21, JavaBits::Bits64);
    const JavaVersionSpec eight{.majorVersion = 8, .component = "jre-legacy"};
    const std::string none = "<none>";
    // The survey keeps four slots: exact and newer for the machine's width or an unknown one, and
    // a narrow twin of each for 32-bit. find_java uses only the first two, so it fails where just
    // a narrow slot is filled. In the last row 17 is required: the 32-bit 8 is too old for any
    // slot, the 32-bit 17 goes to exact_narrow, the 64-bit 21 to newer, and 21 is chosen.
    struct Case {
        const char* name;
        std::vector<std::string> path; // after JAVA_HOME's 32-bit Java 8
        std::uint32_t required;
        std::string chosen; // what find_java gives; empty: it fails
        std::string exact, exact_narrow, newer, newer_narrow;
    } cases[] = {
        {"64-bit Java 8 later in the order", {narrow17, wide8}, 8, wide8, wide8, narrow8, none, narrow17},
        {"a width nothing tells counts as the machine's", {unknown8}, 8, unknown8, unknown8, narrow8, none, none},
        {"only the 32-bit Java 8", {narrow17}, 8, "", none, narrow8, none, narrow17},
        {"only a 32-bit Java 17", {narrow17}, 17, "", none, narrow17, none, none},
        {"a 64-bit newer one stands in for 17", {narrow17, wide21}, 17, wide21, none, narrow17, wide21, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = env;
        e.program_search = [p = c.path] { return p; };
        const std::optional<JavaVersionSpec> spec = c.required == 8 ? eight : JavaVersionSpec{.majorVersion = c.required};
        auto s = survey(spec, e);
        EXPECT_EQ(path_of(s.exact), c.exact);
        EXPECT_EQ(path_of(s.exact_narrow), c.exact_narrow);
        EXPECT_EQ(path_of(s.newer), c.newer);
        EXPECT_EQ(path_of(s.newer_narrow), c.newer_narrow);
        auto r = versions::find_java(s, c.required);
        // A failure is turned into the empty string, which is how the table marks rows without a
        // choice.
        EXPECT_EQ(r ? r->string() : "", c.chosen);
    }
}

TEST_F(JavaChoiceTest, OlderOnlyFailsNamingTheRequiredMajor) {
    auto env = listing({});
    env.java_home = (sandbox.root() / "jdk-17").string();
    java_at("jdk-17", 17);
    std::string old = java_at("jre-8", 8);
    // 17 and 8 are both below 21, and an older Java does not stand in. The same path is given
    // twice on purpose, for the probe count at the end.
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
    // A folder in the program's place: the check before probing asks whether the path exists, not
    // whether it is a regular file. Its major is entered by hand, because java_at would create a
    // file.
    fs::create_directories(sandbox.root() / "odd" / "bin" / "java");
    majors[(sandbox.root() / "odd" / "bin" / "java").string()] = 17;
    env.program_search = [&] { return std::vector<std::string>{(sandbox.root() / "odd" / "bin" / "java").string()}; };
    auto r = choose(JavaVersionSpec{.majorVersion = 17}, env);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, sandbox.root() / "odd" / "bin" / "java");
    // count() is used because indexing the map would add an entry for the path it asks about.
    EXPECT_EQ(probes.count((sandbox.root() / "nothing-here" / "bin" / "java").string()), 0u);
}

TEST(JavaDiscoveryReal, FindsTheInstalledJdk) {
    test::Sandbox sandbox;
    // This overload takes only the specification and searches the real machine. The check after it
    // asks for exactly 17, so a newer Java standing in would not pass: the test needs a Java 17
    // installed.
    auto r = versions::find_java(JavaVersionSpec{.majorVersion = 17});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(versions::java_major_version(*r), 17u) << r->string();
}

} // namespace
} // namespace tolvex
