// The ping caches: the icon check, the strict reading of the two files, and updates that are one
// locked read-modify-write each (concurrent stores never lose an entry or leave a torn file).
#include "core/servers/caches.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace tolvex::servers {
namespace {
namespace fs = std::filesystem;

TEST(IconDataUrl, Check) {
    struct Case {
        const char* text;
        std::optional<std::string> valid;
    };
    const Case cases[] = {
        {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
        {" \tdata:image/png;base64,AA==\n", "data:image/png;base64,AA=="},
        {"data:image/png;base64,AAA", std::nullopt},         // not padded to four
        {"data:image/png;base64,AA\n==", std::nullopt},      // a line break inside
        {"data:image/png;base64,AB==", std::nullopt},        // unused bits set
        {"data:image/png;base64,", std::nullopt},            // nothing after the comma
        {"data:text/plain;base64,AAAA", std::nullopt},
        {"DATA:image/png;base64,AAAA", std::nullopt},
        {"data:image/png,x;base64,AAAA", std::nullopt},      // the first ',' comes before ";base64,"
        {"data:image/png;charset=x,AAAA", std::nullopt},     // no ";base64,"
        {"iVBORw0KGgo=", std::nullopt},                      // bare Base64
        {"data:image/", std::nullopt},
        {"data:image/png;base64,A===", std::nullopt},
        {"data:image/png;base64,AA=A", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(valid_icon_data_url(c.text), c.valid);
    }
}

class CachesTest : public tolvex::test::SandboxTest {
protected:
    fs::path icon_file() const { return common::app_data_dir() / "server-icon-cache.json"; }
    fs::path version_file() const { return common::app_data_dir() / "server-version-cache.json"; }
};

TEST_F(CachesTest, StoresAndLoads) {
    EXPECT_TRUE(load_icon_cache().empty());
    store_icon_cache(" play.test", "  data:image/png;base64,AA==  ");
    store_icon_cache("bad.test", "data:text/plain;base64,AA==");
    EXPECT_EQ(tolvex::test::read_file(icon_file()), R"({" play.test":"data:image/png;base64,AA=="})");
    store_version_cache("play.test", " 1.20.1 ");
    store_version_cache("blank.test", "  ");
    EXPECT_EQ(tolvex::test::read_file(version_file()), R"({"play.test":" 1.20.1 "})");
    // The latest value wins.
    store_icon_cache(" play.test", "data:image/png;base64,AQ==");
    store_version_cache("play.test", "1.21");
    EXPECT_EQ(load_icon_cache().at(" play.test"), "data:image/png;base64,AQ==");
    EXPECT_EQ(load_version_cache().at("play.test"), "1.21");
}

TEST_F(CachesTest, InvalidFilesReadAsEmpty) {
    fs::create_directories(common::app_data_dir());
    for (const char* bad : {"[]", R"({"a":1})", "{", "\xFF"}) {
        SCOPED_TRACE(bad);
        tolvex::test::write_file(version_file(), bad);
        EXPECT_TRUE(load_version_cache().empty());
    }
    tolvex::test::write_file(version_file(), R"({"a":1})");
    store_version_cache("new.test", "1.8");
    EXPECT_EQ(tolvex::test::read_file(version_file()), R"({"new.test":"1.8"})");
    // Invalid icons in the file are dropped when loading and at the next store.
    tolvex::test::write_file(icon_file(), R"({"old":"not an icon","keep":" data:image/png;base64,AA== "})");
    EXPECT_EQ(load_icon_cache().size(), 1u);
    store_icon_cache("n", "data:image/png;base64,AQ==");
    EXPECT_EQ(tolvex::test::read_file(icon_file()),
              R"({"keep":"data:image/png;base64,AA==","n":"data:image/png;base64,AQ=="})");
}

TEST_F(CachesTest, UnchangedStoreWritesNothing) {
    store_icon_cache("a", "data:image/png;base64,AA==");
    auto before = fs::last_write_time(icon_file());
    auto inode_before = fs::hard_link_count(icon_file());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    store_icon_cache("a", "data:image/png;base64,AA==");
    store_icon_cache_entries({{"a", "data:image/png;base64,AA=="}});
    EXPECT_EQ(fs::last_write_time(icon_file()), before);
    EXPECT_EQ(fs::hard_link_count(icon_file()), inode_before);
}

// 120 servers with 1 MB icons once made a cache of 114 MiB, rewritten whole on every ping. An icon
// past its cap is not cached, and the file stays within its cap, keeping the entry just stored.
TEST_F(CachesTest, IconsAndTheCacheStayWithinTheirCaps) {
    auto icon_of = [](std::size_t bytes, char fill) {
        std::string prefix = "data:image/png;base64,";
        return prefix + std::string((bytes - prefix.size()) / 4 * 4, fill);
    };
    store_icon_cache("big.test", icon_of(1 << 20, 'A'));
    store_icon_cache("edge.test", icon_of(IconMaxBytes + 4, 'A'));
    EXPECT_FALSE(fs::exists(icon_file()));
    const std::string largest = icon_of(IconMaxBytes, 'B');
    ASSERT_LE(largest.size(), IconMaxBytes);
    ASSERT_GT(largest.size(), IconMaxBytes - 4);
    const int stores = static_cast<int>(ServerCacheMaxBytes / IconMaxBytes) + 6;
    for (int i = 0; i < stores; ++i) {
        const std::string address = "s" + std::to_string(1000 + i) + ".test";
        store_icon_cache(address, largest);
        EXPECT_LE(fs::file_size(icon_file()), ServerCacheMaxBytes);
        EXPECT_EQ(load_icon_cache().count(address), 1u);
    }
    EXPECT_GT(load_icon_cache().size(), static_cast<std::size_t>(stores) / 2);
    // A cache file past the cap (left by an earlier build) reads as empty and is replaced.
    fs::resize_file(icon_file(), ServerCacheMaxBytes + 1);
    EXPECT_TRUE(load_icon_cache().empty());
    store_icon_cache("a", "data:image/png;base64,AA==");
    EXPECT_EQ(tolvex::test::read_file(icon_file()), R"({"a":"data:image/png;base64,AA=="})");
}

// A full cache drops its oldest entries, not the first by key: icons stored in falling key order
// keep the ones stored last. Once full, a ping that brings an icon the cache holds, and the list's
// store of icons that do not fit, leave the file as it is; a changed icon moves its entry to the
// newest end.
TEST_F(CachesTest, AFullCacheDropsItsOldestAndRewritesOnlyForAChange) {
    auto icon_of = [](char fill) {
        std::string prefix = "data:image/png;base64,";
        return prefix + std::string((IconMaxBytes - prefix.size()) / 4 * 4, fill);
    };
    const std::string icon = icon_of('A');
    const int fits = static_cast<int>(ServerCacheMaxBytes / (icon.size() + 16));
    const int stores = fits + 10;
    auto address = [&](int i) { return "s" + std::to_string(1000 + stores - i) + ".test"; }; // falling keys
    for (int i = 0; i < stores; ++i) store_icon_cache(address(i), icon);
    ServerCache cache = load_icon_cache();
    EXPECT_GE(cache.size(), static_cast<std::size_t>(fits));
    for (int i = 0; i < stores; ++i) {
        SCOPED_TRACE(address(i));
        // Kept exactly when fewer than the cache's size were stored after it.
        EXPECT_EQ(cache.contains(address(i)), stores - i <= static_cast<int>(cache.size()));
    }

    auto identity = [&] { return common::regular_file_identity(icon_file()); };
    const auto full = identity();
    ASSERT_TRUE(full);
    store_icon_cache(address(stores - 1), icon);
    store_icon_cache(address(stores - 20), icon);
    store_icon_cache_entries({{"list-only.test", icon}, {address(stores - 2), icon}});
    EXPECT_EQ(identity(), full);
    EXPECT_FALSE(load_icon_cache().contains("list-only.test"));

    // The oldest kept entry gets a new icon: it is now the newest, and the next ping drops the
    // entry that was second oldest instead.
    const int oldest = stores - static_cast<int>(cache.size());
    store_icon_cache(address(oldest), icon_of('B'));
    store_icon_cache("new.test", icon);
    cache = load_icon_cache();
    EXPECT_EQ(cache.at(address(oldest)), icon_of('B'));
    EXPECT_TRUE(cache.contains("new.test"));
    EXPECT_FALSE(cache.contains(address(oldest + 1)));
    EXPECT_LE(fs::file_size(icon_file()), ServerCacheMaxBytes);
}

TEST_F(CachesTest, ConcurrentStoresKeepEveryEntry) {
    constexpr int Threads = 8, Each = 25;
    std::vector<std::jthread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < Each; ++i) {
                store_icon_cache("s" + std::to_string(t) + "-" + std::to_string(i), "data:image/png;base64,AA==");
                store_version_cache("s" + std::to_string(t) + "-" + std::to_string(i), "1." + std::to_string(i));
                // A reader in between never sees a torn file.
                EXPECT_FALSE(load_icon_cache().empty());
            }
        });
    workers.clear();
    EXPECT_EQ(load_icon_cache().size(), static_cast<std::size_t>(Threads * Each));
    EXPECT_EQ(load_version_cache().size(), static_cast<std::size_t>(Threads * Each));
}

} // namespace
} // namespace tolvex::servers
