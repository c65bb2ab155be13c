/*
 * Feeds command lines to run_debug_switch and checks its exit status, both output streams and the
 * arguments that reach the routine behind each switch. The run helper supplies recording routines
 * and temporary files, and drain reads the files back once the call has returned. The tests cover
 * arguments that are no switch, positional values with their defaults, failing routines and a
 * routine that was not supplied.
 */
#include "app/debug_switches.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tolvex::app {
namespace {

struct Captured {
    // Empty when the arguments held no switch, which differs from 0, the status of a switch that
    // succeeded.
    std::optional<int> status;
    std::string out, err;
    std::vector<std::string> received;
};

std::string drain(std::FILE* f) {
    // The stream was last written to, so it must be flushed and repositioned before it may be
    // read.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
    return s;
}

Captured run(std::vector<std::string> args, bool fail_routines = false) {
    Captured c;
    // Each routine below copies this closure, but the copies share one reference to c. That holds
    // because the routines are called only while run is still active.
    auto answer = [&c, fail_routines](std::vector<std::string> got) -> Result<std::string> {
        c.received = got;
        if (fail_routines) return fail("it broke");
        std::string joined;
        // Brackets keep an empty argument visible: search, 1.21.4, "" and lithium give
        // [search][1.21.4][][lithium].
        for (const auto& g : got) joined += "[" + g + "]";
        return joined;
    };
    DebugRoutines r;
    r.list_mods = [=](const std::string& v) { return answer({"mods", v}); };
    // A launch yields only a status, so the joined text is dropped and just an error is passed on.
    r.launch = [=](const std::string& v) -> Status {
        auto a = answer({"launch", v});
        if (!a) return fail(a.error());
        return ok();
    };
    r.search = [=](const std::string& g, const std::string& l, const std::string& q) { return answer({"search", g, l, q}); };
    r.convert = [=](const std::string& g, const std::string& l) { return answer({"convert", g, l}); };
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The program name takes index 0, as in a real argument list, so the first entry a test gives
    // is at index 1.
    args.insert(args.begin(), "tolvex-launcher");
    c.status = run_debug_switch(args, r, out, err);
    c.out = drain(out);
    c.err = drain(err);
    std::fclose(out);
    std::fclose(err);
    return c;
}

TEST(DebugSwitches, OnlyAnExactFirstArgumentIsASwitch) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"--unknown"}, {"--DEBUG-MODS"}, {"--debug-mods=1.20.1"}, {"--debug-mod"}, {" --debug-mods"},
             {"1.20.1", "--debug-mods"}}) {
        // The empty list has no element 0 to name in the trace.
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        auto c = run(args);
        EXPECT_FALSE(c.status);
        EXPECT_TRUE(c.received.empty());
        EXPECT_EQ(c.out + c.err, "");
    }
}

TEST(DebugSwitches, PositionalValuesAndDefaults) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> received;
        std::string out;
    };
    // Defaults fill in only for absent positions. An empty string counts as given and reaches the
    // routine as it is, and surplus arguments are dropped. The newline in each expected output is
    // not part of the routine's answer.
    const std::vector<Case> cases = {
        {{"--debug-mods"}, {"mods", "26.1.2"}, "[mods][26.1.2]\n"},
        {{"--debug-mods", "1.20.1", "ignored"}, {"mods", "1.20.1"}, "[mods][1.20.1]\n"},
        {{"--debug-search"}, {"search", "26.1.2", "fabric", "sodium"}, "[search][26.1.2][fabric][sodium]\n"},
        {{"--debug-search", "1.21.4"}, {"search", "1.21.4", "fabric", "sodium"}, "[search][1.21.4][fabric][sodium]\n"},
        {{"--debug-search", "1.21.4", "", "lithium"}, {"search", "1.21.4", "", "lithium"}, "[search][1.21.4][][lithium]\n"},
        {{"--debug-convert", "1.20.1"}, {"convert", "1.20.1", "forge"}, "[convert][1.20.1][forge]\n"},
        {{"--debug-convert", "1.20.1", "fabric", "third"}, {"convert", "1.20.1", "fabric"}, "[convert][1.20.1][fabric]\n"},
        // A successful debug launch prints nothing.
        {{"--debug-launch"}, {"launch", "26.1.2"}, ""},
        {{"--debug-launch", ""}, {"launch", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto got = run(c.args);
        // An empty status compares unequal to 0, so this also fails when the switch was not
        // recognised.
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.received, c.received);
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, "");
    }
}

TEST(DebugSwitches, FailuresPrintOneLineAndExitOne) {
    struct Case {
        std::string flag;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{{"--debug-mods", "Debug mods failed: it broke\n"},
                                           {"--debug-launch", "Debug launch failed: it broke\n"},
                                           {"--debug-search", "Debug search failed: it broke\n"},
                                           {"--debug-convert", "Debug convert failed: it broke\n"}}) {
        SCOPED_TRACE(c.flag);
        auto got = run({c.flag}, /*fail_routines=*/true);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, c.line);
    }
}

TEST(DebugSwitches, UnwiredRoutineSaysSo) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::vector<std::string> args{"tolvex-launcher", "--debug-mods"};
    // A default-constructed DebugRoutines has no mods routine to call, and the switch must report
    // that as a failure with status 1.
    auto status = run_debug_switch(args, DebugRoutines{}, out, err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(drain(err), "Debug mods failed: --debug-mods is not available in this build\n");
    std::fclose(out);
    std::fclose(err);
}

} // namespace
} // namespace tolvex::app
