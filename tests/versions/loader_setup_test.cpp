// The merge of a loader's classpath over its game's: one entry per group:artifact(:classifier),
// the loader's first.
#include "core/versions/loader_setup.hpp"

#include <gtest/gtest.h>

namespace tolvex::versions {
namespace {

// Checks how library names reduce to a key and how two classpaths merge by that key. Loader
// entries come first in their own order, followed by the game entries whose key has not appeared
// yet. The key therefore decides which libraries count as the same one.
TEST(LoaderSetup, LibraryKeysLeaveOutOnlyTheVersion) {
    struct Case {
        // Only the third colon-separated part is dropped, so a classifier after it stays in the
        // key. Names with fewer than three parts come back whole.
        std::string name, key;
    } cases[] = {
        {"com.google.guava:guava:17.0", "com.google.guava:guava"},
        {"org.lwjgl:lwjgl:3.2.2:natives-windows", "org.lwjgl:lwjgl:natives-windows"},
        {"net.minecraftforge:forge:1.17.1-37.0.97:universal", "net.minecraftforge:forge:universal"},
        {"a:b", "a:b"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(library_key(c.name), c.key);
    }
}

TEST(LoaderSetup, TheLoadersCopyOfALibraryWins) {
    // The path repeats the full name, version included, so an entry shows which copy survived.
    auto e = [](std::string name) { return ClasspathEntry{name, "/libs/" + name}; };
    const std::vector<ClasspathEntry> loader{e("net.sf.jopt-simple:jopt-simple:5.0.4"),
                                             e("cpw.mods:modlauncher:9.0.7"),
                                             e("org.apache.commons:commons-lang3:3.8.1")};
    // jopt-simple and commons-lang3 lose to the loader's copies, and the second brigadier loses to
    // the first: 3 + 6 entries become 6. The natives entry stays beside plain lwjgl because its
    // classifier gives it another key.
    const std::vector<ClasspathEntry> game{e("org.lwjgl:lwjgl:3.2.2"),
                                           e("org.lwjgl:lwjgl:3.2.2:natives-windows"),
                                           e("net.sf.jopt-simple:jopt-simple:5.0.3"),
                                           e("org.apache.commons:commons-lang3:3.5"),
                                           e("com.mojang:brigadier:1.0.18"),
                                           e("com.mojang:brigadier:1.0.17")};
    const std::vector<ClasspathEntry> want{
        e("net.sf.jopt-simple:jopt-simple:5.0.4"),   e("cpw.mods:modlauncher:9.0.7"),
        e("org.apache.commons:commons-lang3:3.8.1"), e("org.lwjgl:lwjgl:3.2.2"),
        e("org.lwjgl:lwjgl:3.2.2:natives-windows"),  e("com.mojang:brigadier:1.0.18")};
    EXPECT_EQ(merge_classpath(loader, game), want);
    // Duplicates within the game's own list collapse even without a loader, here from 6 entries to
    // 5.
    EXPECT_EQ(merge_classpath({}, game).size(), game.size() - 1);
}

} // namespace
} // namespace tolvex::versions
