// The XDG base-directory variables the launcher reads: a value that is not an absolute path is
// invalid under the base-directory rules and is passed over for the default, by every reader.
#include "core/common/data_dir.hpp"
#include "platform/platform.hpp"
#include "platform/single_instance.hpp"
#include "shell/app_context.hpp"
#include "shell/window_geometry.hpp"
#include "support/sandbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>

using namespace tolvex;
namespace fs = std::filesystem;

// Each row pairs a variable with a reader and the path expected when the variable is unusable. A
// row tries the bad values first and an absolute path last; that second half shows the reader does
// consult the variable, so the first half cannot pass merely because it is ignored.
TEST(XdgFolders, EveryReaderPassesOverARelativeValue) {
    test::Sandbox sandbox;
    const std::string id(shell::app_context().identity.identifier);
    const struct {
        const char* variable;
        // A callable, so the reader runs after the loop has changed the environment, while the
        // fallback is worked out once, before any change.
        std::function<fs::path()> folder;
        fs::path fallback;
    } cases[] = {
        {.variable = "XDG_DATA_HOME",
         .folder = [] { return common::app_data_dir(); },
         .fallback = sandbox.home() / ".local" / "share" / "TolvexLauncher"},
        {.variable = "XDG_CONFIG_HOME",
         .folder = [] { return shell::window_state_path(); },
         .fallback = sandbox.home() / ".config" / id / ".window-state.json"},
        {.variable = "XDG_RUNTIME_DIR",
         .folder = [] { return platform::SingleInstance::runtime_folder(); },
         .fallback = fs::temp_directory_path() / fmt::format("tolvex-{}", ::getuid())},
    };
    for (const auto& c : cases) {
        // The empty string stands for a variable that is set but blank, which must count like a
        // relative path.
        for (const std::string value : {"relative", "./here", ""}) {
            SCOPED_TRACE(fmt::format("{}={}", c.variable, value));
            sandbox.set_env(c.variable, value);
            EXPECT_FALSE(platform::xdg_folder(c.variable));
            EXPECT_EQ(c.folder(), c.fallback);
        }
        const fs::path absolute = sandbox.root() / "absolute";
        sandbox.set_env(c.variable, absolute.string());
        EXPECT_EQ(platform::xdg_folder(c.variable), absolute);
        // Only a difference is checked, so the row need not know what the reader adds below the
        // folder.
        EXPECT_NE(c.folder(), c.fallback) << c.variable;
    }
}
