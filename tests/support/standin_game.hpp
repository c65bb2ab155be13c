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
// `release` file and its answer to "-version" say so). Started with an argument file ("@file"), it
// copies that file to `record` (renamed into place whole) and then runs the machine's java with the
// same arguments, so the stand-in game starts as usual. Returns the program's path.
std::filesystem::path write_recording_java(const std::filesystem::path& home, int major,
                                           const std::filesystem::path& record);

// The command line a recording java was given: the arguments of its argument file, in order;
// nothing while no launch has been recorded.
std::optional<std::vector<std::string>> read_recorded_java_args(const std::filesystem::path& record);

} // namespace tolvex::test

// Skips a test when the stand-in game cannot run on this machine.
#define TOLVEX_REQUIRE_STANDIN()                                                                   \
    do {                                                                                           \
        if (::tolvex::test::standin_jar().empty() || ::tolvex::test::java_program().empty())      \
            GTEST_SKIP() << "javac/java not available";                                            \
    } while (0)
