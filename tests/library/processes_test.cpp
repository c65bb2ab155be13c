// Library changes from several processes at once: each runs the real tolvex-invoke on the one
// data folder, and every change each of them answers with success must be in the records after.
#include "core/library/metadata.hpp"
#include "core/library/mod_folders.hpp"
#include "kit.hpp"
#include "support/run_command.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tolvex::library {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view V = "1.20.1";

class ProcessesTest : public test::SandboxTest {
protected:
    // Starts one tolvex-invoke per command, all at once, and waits for every one. Answers the
    // lines of those that failed ("failed <index>"), so an empty text means every one succeeded.
    static std::string run_all_at_once(const std::vector<std::pair<std::string, std::string>>& commands) {
        std::string script;
        for (std::size_t i = 0; i < commands.size(); ++i)
            script += fmt::format("('{}/src/tolvex-invoke' '{}' '{}' >/dev/null 2>&1 || echo 'failed {}') & ",
                                  TOLVEX_BINARY_DIR, commands[i].first, commands[i].second, i);
        auto out = test::run_command(script + "wait");
        EXPECT_EQ(out.status, 0);
        return out.out;
    }
    static std::set<std::string> record_names(const fs::path& folder) {
        std::set<std::string> out;
        for (const auto& r : read_modrinth_metadata(folder)) EXPECT_TRUE(out.insert(r.filename).second) << r.filename;
        return out;
    }
};

// Every toggle moves a record between the same two metadata files; processes that read, change
// and write them at the same time must take turns, or the last writer drops the others' records.
TEST_F(ProcessesTest, TogglesFromManyProcessesAtOnceKeepEveryRecord) {
    constexpr int N = 10;
    const fs::path on = mods_dir(V);
    const fs::path off = mods_disabled_dir(V);
    std::vector<DownloadedMod> records;
    std::set<std::string> all;
    for (int i = 0; i < N; ++i) {
        const std::string name = fmt::format("m{}.jar", i);
        test::write_mod_jar(on / name, fmt::format("m{}", i));
        records.push_back(test::record(name, fmt::format("p{}", i), "T"));
        all.insert(name);
    }
    ASSERT_TRUE(write_modrinth_metadata(on, records));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const bool enable = round % 2 == 1;
        std::vector<std::pair<std::string, std::string>> toggles;
        for (int i = 0; i < N; ++i)
            toggles.emplace_back("cmd_toggle_mod",
                                 fmt::format(R"({{"versionId":"{}","filename":"m{}.jar","enabled":{},"moduleId":null,"layerId":null}})",
                                             V, i, enable));
        EXPECT_EQ(run_all_at_once(toggles), "");
        EXPECT_EQ(record_names(enable ? on : off), all);
        EXPECT_EQ(record_names(enable ? off : on), std::set<std::string>{});
    }
}

// Two imports copying into one layer while mods of that layer are toggled, each in its own process:
// every imported mod and every toggled one keeps its record.
TEST_F(ProcessesTest, ImportsAndTogglesIntoOneLayerFromSeveralProcessesKeepEveryRecord) {
    const fs::path on = layer_enabled_dir(V, "pack", "main");
    const fs::path off = layer_disabled_dir(V, "pack", "main");
    std::vector<DownloadedMod> present;
    std::set<std::string> toggled;
    for (int i = 0; i < 4; ++i) {
        const std::string name = fmt::format("t{}.jar", i);
        test::write_mod_jar(on / name, fmt::format("t{}", i));
        present.push_back(test::record(name, fmt::format("pt{}", i), "T"));
        toggled.insert(name);
    }
    ASSERT_TRUE(write_modrinth_metadata(on, present));

    std::vector<std::pair<std::string, std::string>> commands;
    std::set<std::string> imported;
    for (const char* source : {"a", "b", "c"}) {
        const fs::path from = sandbox.root() / "other-launcher" / source;
        std::string candidates, filenames;
        for (int i = 0; i < 4; ++i) {
            const std::string name = fmt::format("{}{}.jar", source, i);
            test::write_mod_jar(from / name, fmt::format("{}{}", source, i));
            imported.insert(name);
            candidates += fmt::format(R"({}{{"filename":"{}","matched":true,"projectId":"p-{}","title":"{}",)"
                                      R"("loader":"fabric","loaders":["fabric"],"loaderMismatch":false}})",
                                      i ? "," : "", name, name, name);
            filenames += fmt::format(R"({}"{}")", i ? "," : "", name);
        }
        commands.emplace_back("cmd_copy_import_mods",
                              fmt::format(R"({{"sourceModsDir":"{}","versionId":"{}","moduleId":"pack","layerId":"main",)"
                                          R"("candidates":[{}],"filenames":[{}]}})",
                                          from.string(), V, candidates, filenames));
    }
    for (const auto& name : toggled)
        commands.emplace_back("cmd_toggle_mod",
                              fmt::format(R"({{"versionId":"{}","filename":"{}","enabled":false,"moduleId":"pack","layerId":"main"}})",
                                          V, name));
    EXPECT_EQ(run_all_at_once(commands), "");
    EXPECT_EQ(record_names(on), imported);
    EXPECT_EQ(record_names(off), toggled);
}

} // namespace
} // namespace tolvex::library
