// Paths past MAX_PATH (260 characters): a world of another launcher deep in the user's folders is
// found, planned and imported whole, into a data folder that is itself deep, and imported again
// over itself ("overwrite": the old world is set aside and removed).
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "core/common/data_dir.hpp"
#include "core/common/json.hpp"
#include "platform/path_text.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex {
namespace {
namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;

json::Value call(std::string_view name, const json::Value& args) {
    auto reply = bridge::invoke(commands::command_table(), name, args);
    EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
    return reply ? json::Value::parse(json::write_compact(*reply)) : json::Value();
}

// `base` with folders added until `tail` below it is at least `length` characters long.
fs::path deeper(fs::path base, const fs::path& tail, std::size_t length) {
    while (path_to_utf8(base / tail).size() < length) base /= path_from_utf8("Verschachtelter Ordner \xC3\xA4\xC3\xB6\xC3\xBC");
    return base;
}

TEST(LongPathsWindows, AWorldDeeperThanMaxPathIsImportedWhole) {
    test::Sandbox sandbox;
    const std::string world = "Tiefe Welt";
    const fs::path tail = fs::path("saves") / world / "region" / "r.0.0.mca";
    const fs::path source = deeper(sandbox.home(), tail, 300);
    const fs::path saves = source / "saves";
    const std::string level = test::read_file(test::sample_data_dir() / "nbt" / "level-1.20.1-server.dat");
    test::write_file(saves / world / "level.dat", level);
    test::write_file(saves / world / "region" / "r.0.0.mca", std::string(8192, 'r'));
    test::write_file(saves / world / "data" / "raids.dat", "raids");
    test::write_file(saves / "Zweite" / "level.dat", level);
    ASSERT_GE(path_to_utf8(saves / world / "region" / "r.0.0.mca").size(), 300u);
    // The launcher's own data folder is deep too.
    const fs::path roaming = deeper(sandbox.root() / "Roaming", fs::path("TolvexLauncher") / "minecraft" / tail, 320);
    sandbox.set_env("TOLVEX_ROAMING_DIR", path_to_utf8(roaming));

    const json::Value found = call("cmd_validate_import_source", {{"launcher", "vanilla"}, {"root", path_to_utf8(source)}});
    EXPECT_EQ(found["hasSaves"], true) << found.dump();
    EXPECT_EQ(found["savesDir"], path_to_utf8(saves));

    const json::Value plan = call("cmd_plan_import_worlds", {{"savesDir", path_to_utf8(saves)}});
    ASSERT_EQ(plan.size(), 2u) << plan.dump();
    for (const auto& row : plan)
        if (row["key"] == world) {
            EXPECT_EQ(row["sizeBytes"], level.size() + 8192 + 5) << plan.dump();
        }

    auto decisions = [&](const char* resolution) {
        return json::Value{{{"key", world}, {"resolution", resolution}}, {{"key", "Zweite"}, {"resolution", resolution}}};
    };
    EXPECT_EQ(call("cmd_apply_import_worlds", {{"savesDir", path_to_utf8(saves)}, {"decisions", decisions("copy")}}), 2);
    const fs::path copied = common::minecraft_dir() / "saves" / world;
    EXPECT_EQ(test::read_file(copied / "region" / "r.0.0.mca"), std::string(8192, 'r'));
    EXPECT_EQ(test::read_file(copied / "data" / "raids.dat"), "raids");
    EXPECT_EQ(test::read_file(common::minecraft_dir() / "saves" / "Zweite" / "level.dat"), level);

    // Overwriting removes the old world's own files along with it.
    test::write_file(copied / "only-in-the-old-world.txt", "old");
    EXPECT_EQ(call("cmd_apply_import_worlds", {{"savesDir", path_to_utf8(saves)}, {"decisions", decisions("overwrite")}}), 2);
    EXPECT_FALSE(fs::exists(copied / "only-in-the-old-world.txt"));
    EXPECT_EQ(test::folder_names(copied), (std::vector<std::string>{"data", "level.dat", "region"}));
    EXPECT_EQ(test::folder_names(common::minecraft_dir() / "saves"), (std::vector<std::string>{"Tiefe Welt", "Zweite"}));
}

} // namespace
} // namespace tolvex
