#pragma once
// The stand-in game (support/standin_game/StandinGame.java, compiled into a jar by the build) and
// the machine's java, for tests that start a real game process. See the Java file for its modes and
// its report format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvex::test {

// The jar, or empty when the build had no javac.
inline std::filesystem::path standin_jar() {
#ifdef TOLVEX_STANDIN_JAR
    return TOLVEX_STANDIN_JAR;
#else
    return {};
#endif
}

// The java program of the machine (JAVA_HOME/bin/java, else /usr/bin/java), or empty when missing.
inline std::filesystem::path java_program() {
    if (const char* home = std::getenv("JAVA_HOME")) {
        auto p = std::filesystem::path(home) / "bin" / "java";
        if (std::filesystem::exists(p)) return p;
    }
    for (const char* p : {"/usr/bin/java", "/usr/lib/jvm/default-java/bin/java"})
        if (std::filesystem::exists(p)) return std::filesystem::canonical(p);
    return {};
}

// A report of the stand-in: its pid, working folder, heap limit, child pid and arguments.
struct StandinReport {
    long pid = 0;
    std::string cwd;
    long long max_heap = 0;
    long child = 0;
    std::vector<std::string> args;
};

// Reads a report file; nothing while it is not there (the stand-in renames it into place whole).
std::optional<StandinReport> read_standin_report(const std::filesystem::path& path);

// Writes a stand-in `java` into `home`/bin/java that the launcher takes for Java `major` (its home's
// `release` file and its answer to "-version" say so). It records what it was given in `record`
// (renamed into place whole): its argument file when started with "@file", else its command line.
// Then it runs the machine's java with the same arguments, so the stand-in game starts as usual.
// Of major 8 or below it refuses what Java 8's launcher refuses, before recording anything: a
// leading "@file" is taken for the main class ("Error: Could not find or load main class @…") and
// a "--" option before the main class is unknown ("Unrecognized option: --…"); both exit 1.
// Returns the program's path.
struct RecordingJavaOptions {
    // Run as "-jar INSTALLER --installClient DIR", it stands in for the Forge installer: copies this
    // folder's content into DIR and prints "Installed by the stand-in".
    std::filesystem::path installer_payload;
    // In place of running the machine's java, it waits until this file exists, then exits 0.
    std::filesystem::path hold_until;
    // Run as "-jar …", it runs the machine's java with the same arguments (a stand-in installer jar).
    bool jar_runs_on_the_machines_java = false;
    // In place of running the machine's java, each game appends its pid to `games` and waits until
    // `release_prefix` followed by that pid exists, then exits 0: a file of its own that nothing
    // removes, so a game whose poll has not yet seen its file when the next one starts still ends.
    std::filesystem::path games;
    std::string release_prefix;
};
std::filesystem::path write_recording_java(const std::filesystem::path& home, int major,
                                           const std::filesystem::path& record, const RecordingJavaOptions& options = {});

// What a recording java was given: its arguments in order, and whether they came in an argument file.
struct RecordedJava {
    bool argument_file = false;
    std::vector<std::string> args;
};
// Nothing while no launch has been recorded.
std::optional<RecordedJava> read_recorded_java(const std::filesystem::path& record);

// The arguments of read_recorded_java alone.
std::optional<std::vector<std::string>> read_recorded_java_args(const std::filesystem::path& record);

} // namespace tolvex::test

// Skips a test when the stand-in game cannot run on this machine.
#define TOLVEX_REQUIRE_STANDIN()                                                                   \
    do {                                                                                           \
        if (::tolvex::test::standin_jar().empty() || ::tolvex::test::java_program().empty())      \
            GTEST_SKIP() << "javac/java not available";                                            \
    } while (0)
