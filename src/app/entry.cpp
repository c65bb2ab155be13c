#include "app/app.hpp"
#include "app/debug_switches.hpp"

#include "bridge/runtime.hpp"
#include "core/catalogue/operations.hpp"
#include "core/common/handoff.hpp"
#include "core/launch/pipeline.hpp"
#include "core/library/listing.hpp"
#include "platform/platform.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tolvex::app {
namespace {

struct SwitchSpec {
    std::string_view flag;
    std::array<std::string_view, 3> defaults;
    std::size_t count;
    std::string_view failure; // "Debug ... failed: {}"
    bool prints;
};

constexpr std::array<SwitchSpec, 4> Switches{{
    {"--debug-mods", {"26.1.2"}, 1, "Debug mods failed: {}", true},
    {"--debug-launch", {"26.1.2"}, 1, "Debug launch failed: {}", false},
    {"--debug-search", {"26.1.2", "fabric", "sodium"}, 3, "Debug search failed: {}", true},
    {"--debug-convert", {"26.1.2", "forge"}, 2, "Debug convert failed: {}", true},
}};

Result<std::string> not_wired(std::string_view flag) {
    return fail(fmt::format("{} is not available in this build", flag));
}

Result<std::string> run_routine(const SwitchSpec& spec, const std::vector<std::string>& v, const DebugRoutines& r) {
    if (spec.flag == "--debug-mods") return r.list_mods ? r.list_mods(v[0]) : not_wired(spec.flag);
    if (spec.flag == "--debug-launch") {
        if (!r.launch) return not_wired(spec.flag);
        auto done = r.launch(v[0]);
        if (!done) return fail(done.error());
        return std::string();
    }
    if (spec.flag == "--debug-search") return r.search ? r.search(v[0], v[1], v[2]) : not_wired(spec.flag);
    return r.convert ? r.convert(v[0], v[1]) : not_wired(spec.flag);
}

// The switch that args[1] is exactly, or none.
const SwitchSpec* switch_of(std::span<const std::string> args) {
    if (args.size() < 2) return nullptr;
    for (const auto& s : Switches)
        if (args[1] == s.flag) return &s;
    return nullptr;
}

} // namespace

DebugRoutines wired_debug_routines() {
    // Each area hooks its routine in here once it exists: list_mods (mod library), launch (launch
    // pipeline), search and convert (mod catalogue).
    DebugRoutines routines;
    routines.list_mods = [](const std::string& version) { return library::debug_list_mods(version); };
    routines.launch = [](const std::string& version) { return launch::debug_launch(version); };
    routines.search = [](const std::string& version, const std::string& loader, const std::string& query) {
        return catalogue::debug_search_modrinth(version, loader, query);
    };
    routines.convert = [](const std::string& version, const std::string& loader) {
        return catalogue::debug_convert_mods_loader(version, loader);
    };
    return routines;
}

std::optional<int> run_debug_switch(std::span<const std::string> args, const DebugRoutines& routines, std::FILE* out,
                                    std::FILE* err) {
    const SwitchSpec* spec = switch_of(args);
    if (!spec) return std::nullopt;

    // Present values are used as they stand, empty ones included; only missing ones take a default.
    std::vector<std::string> values;
    for (std::size_t i = 0; i < spec->count; ++i)
        values.emplace_back(2 + i < args.size() ? args[2 + i] : std::string(spec->defaults[i]));

    common::Handoff<Result<std::string>> handoff;
    bridge::Runtime::instance().spawn([&, answer = handoff.answer()] {
        try {
            answer(run_routine(*spec, values, routines));
        } catch (const std::exception& e) {
            answer(fail(fmt::format("task panicked: {}", e.what())));
        } catch (...) {
            answer(fail("task panicked"));
        }
    });
    auto result = handoff.wait();
    if (!result) {
        fmt::print(err, fmt::runtime(spec->failure), result.error());
        fmt::print(err, "\n");
        std::fflush(err);
        return 1;
    }
    if (spec->prints) {
        fmt::print(out, "{}\n", *result);
        std::fflush(out);
    }
    return 0;
}

int run_main(int argc, char** argv) {
    // UTF-8 on both systems: Windows hands main its arguments in the ANSI code page.
    const std::vector<std::string> args = platform::command_line_arguments(argc, argv);
    // A debug run prints its result; started from a console, that is where it goes (the program is
    // a windowed one on Windows, with no console of its own).
    if (switch_of(args)) {
        const auto streams = platform::attach_parent_console();
        if (auto status = run_debug_switch(args, wired_debug_routines(), streams.out, streams.err)) return *status;
    }
    return run_application(argc, argv);
}

} // namespace tolvex::app
