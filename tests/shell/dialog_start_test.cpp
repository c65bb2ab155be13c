/*
 * Checks where a file dialog opens. dialog_start_path joins a proposed name to a start folder, and
 * dialog_start_folder chooses that folder from the user-dirs file or the home folder. The folder
 * tests write their own user-dirs.dirs in a sandbox and point XDG_CONFIG_HOME at it before asking,
 * so the machine's real settings play no part.
 */
#include "platform/dialog_start.hpp"
#include "platform/platform.hpp"

#include "support/sandbox.hpp"

#include <gtest/gtest.h>

using namespace tolvex;
namespace fs = std::filesystem;

TEST(DialogStartPath, BareNamesGoToTheStartFolder) {
    struct Case {
        const char* proposed;
        const char* start;
        const char* expected;
    };
    // A relative proposal is joined to the start folder, subfolders included, while an absolute
    // one replaces it. An empty proposal must give the folder without a trailing slash: plain path
    // joining would add one, and the two paths would then compare unequal.
    for (Case c : {Case{"tolvex-backup.json", "/home/u/Documents", "/home/u/Documents/tolvex-backup.json"},
                   Case{"", "/home/u/Documents", "/home/u/Documents"},
                   Case{"backups/tolvex-backup.json", "/home/u", "/home/u/backups/tolvex-backup.json"},
                   Case{"/srv/share/tolvex-backup.json", "/home/u/Documents", "/srv/share/tolvex-backup.json"},
                   Case{"tolvex-backup.json", "", "tolvex-backup.json"},
                   Case{"", "", ""}}) {
        SCOPED_TRACE(c.proposed);
        EXPECT_EQ(platform::dialog_start_path(c.proposed, c.start), fs::path(c.expected));
    }
}

// The documents folder comes from the user-dirs file; the start folder falls back to the home
// folder when that names none or a folder that does not exist.
TEST(DialogStartFolder, DocumentsFromTheUserDirsFileElseHome) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no user-dirs file
        const char* documents;  // below the sandbox's home, nullptr: none
        bool created;
    };
    // The value must be quoted, backslash escapes inside it are undone, and a later line overrides
    // an earlier one. $HOME/ by itself counts as no documents folder.
    for (Case c : {Case{"home-relative", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente", true},
                   Case{"escaped and indented", "# comment\n  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "My \"Docs\"", true},
                   Case{"last one counts", "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "b", true},
                   Case{"home itself means none", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", nullptr, false},
                   Case{"unquoted is ignored", "XDG_DOCUMENTS_DIR=$HOME/Docs\n", nullptr, false},
                   Case{"a similar key is not it", "XDG_DOCUMENTS_DIRX=\"$HOME/x\"\n", nullptr, false},
                   Case{"no file", nullptr, nullptr, false},
                   Case{"named but missing", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", "Gone", false}}) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case keeps one case's file and folders from deciding the next.
        test::Sandbox sandbox;
        fs::path home = sandbox.home();
        fs::create_directories(home);
        fs::path config = sandbox.root() / "config";
        sandbox.set_env("XDG_CONFIG_HOME", config.string());
        if (c.file) test::write_file(config / "user-dirs.dirs", c.file);
        if (c.documents && c.created) fs::create_directories(home / c.documents);
        auto documents = platform::documents_dir();
        // documents_dir reports the named folder even when it does not exist. The existence check
        // belongs to dialog_start_folder, so for Gone the first gives home/Gone and the second
        // gives home.
        if (c.documents) {
            ASSERT_TRUE(documents.has_value());
            EXPECT_EQ(*documents, home / c.documents);
        } else {
            EXPECT_FALSE(documents.has_value());
        }
        EXPECT_EQ(platform::dialog_start_folder(), c.documents && c.created ? home / c.documents : home);
    }
}

TEST(DialogStartFolder, AnAbsoluteDocumentsFolder) {
    test::Sandbox sandbox;
    fs::path docs = sandbox.root() / "elsewhere" / "docs";
    fs::create_directories(docs);
    // Home exists as well, so the result shows that the named folder was preferred and not merely
    // the one left over.
    fs::create_directories(sandbox.home());
    fs::path config = sandbox.root() / "config";
    sandbox.set_env("XDG_CONFIG_HOME", config.string());
    test::write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + docs.string() + "\"\n");
    EXPECT_EQ(platform::dialog_start_folder(), docs);
}
