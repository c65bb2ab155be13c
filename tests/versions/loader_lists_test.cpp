// Loader version lists from the loopback Fabric meta and Forge file host.
#include "core/versions/loader_lists.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"

#include <gtest/gtest.h>

namespace tolvex::versions {
namespace {

// Loads the game versions that Fabric and Forge support through get_loader_versions and checks the
// lists or error text it returns. SetUp points both service addresses at one fake server, so a
// test serves a body on the path its loader requests and then calls get. The addresses must be set
// before get runs, and a test may override one afterwards.
class LoaderListTest : public test::SandboxTest {
protected:
    void SetUp() override {
        sandbox.set_env("TOLVEX_FABRIC_META_BASE", fake.base_url());
        sandbox.set_env("TOLVEX_FORGE_FILES_BASE", fake.base_url());
    }
    // A client that cannot be built comes back as an ordinary failed Result, so the calling test
    // prints its error.
    Result<LoaderVersions> get(const std::string& loader) {
        auto client = common::http_client();
        if (!client) return fail(client.error());
        return get_loader_versions(*client, loader);
    }
    test::HttpFake fake;
};

// stable_ids is all_ids filtered by the stable flag, with the order untouched. Sorting as text
// would move "24w34a" from first to last. The unknown "extra" field is ignored.
TEST_F(LoaderListTest, FabricKeepsTheServiceOrder) {
    fake.serve_json("/v2/versions/game",
                    R"([{"version":"24w34a","stable":false},{"version":"1.21.1","stable":true},)"
                    R"({"version":"1.21","stable":true,"extra":[1]},{"version":"1.20.5-rc1","stable":false},)"
                    R"({"version":"1.8.9","stable":true}])");
    auto r = get("fabric");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stable_ids, (std::vector<std::string>{"1.21.1", "1.21", "1.8.9"}));
    EXPECT_EQ(r->all_ids, (std::vector<std::string>{"24w34a", "1.21.1", "1.21", "1.20.5-rc1", "1.8.9"}));
    // Pins the serialized key order too, stable_ids before all_ids.
    EXPECT_EQ(json::write_compact(json::to_json(*r)),
              R"({"stable_ids":["1.21.1","1.21","1.8.9"],"all_ids":["24w34a","1.21.1","1.21","1.20.5-rc1","1.8.9"]})");
}

TEST_F(LoaderListTest, FabricStatusIsNotLookedAtButTheBodyMustRead) {
    fake.serve_json("/v2/versions/game", R"([{"version":"1.21","stable":true}])", 500);
    auto accepted = get("fabric");
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->all_ids, std::vector<std::string>{"1.21"});

    // Serving the same path again replaces the earlier reply. One incomplete entry fails the whole
    // list, and column 52 is the closing brace of the second entry, where the parser finds stable
    // missing.
    fake.serve_json("/v2/versions/game", R"([{"version":"1.21","stable":true},{"version":"1.20"}])");
    auto missing = get("fabric");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "error decoding response body: missing field `stable` at line 1 column 52");
}

// Keys compare byte by byte, not as version numbers: "1.2.5" precedes "1.20.1" because '.' sorts
// before '0', and "1.7.10" comes last because '7' is above '2'. A key with an empty build list
// still counts, and both lists are equal.
TEST_F(LoaderListTest, ForgeKeysInByteOrder) {
    fake.serve_json("/net/minecraftforge/forge/maven-metadata.json",
                    R"({"1.7.10":["1.7.10-10.13.4.1614"],"1.20.1":["1.20.1-47.2.0"],"1.2.5":[],"1.10":["x"]})");
    auto r = get("forge");
    ASSERT_TRUE(r) << r.error();
    const std::vector<std::string> sorted{"1.10", "1.2.5", "1.20.1", "1.7.10"};
    EXPECT_EQ(r->all_ids, sorted);
    EXPECT_EQ(r->stable_ids, sorted);

}

// The 404 does not decide the outcome, since the expected error is about the body's types. In the
// last body a valid key does not rescue the one whose value is a string.
TEST_F(LoaderListTest, ForgeReplyThatIsNotTheReleaseListFails) {
    // An array, and the file host's error documents: none of them may become a list of versions.
    for (const char* body : {R"(["1.20.1"])", R"({"error":"Not Found"})", R"({"status":404,"message":"gone"})",
                             R"({"1.20.1":["1.20.1-47.2.0"],"error":"partial"})"}) {
        SCOPED_TRACE(body);
        fake.serve_json("/net/minecraftforge/forge/maven-metadata.json", body, 404);
        auto r = get("forge");
        ASSERT_FALSE(r) << json::write_compact(json::to_json(*r));
        EXPECT_TRUE(r.error().starts_with("error decoding response body: invalid type: ")) << r.error();
    }
}

// Loader names match case-sensitively, so "Fabric" is as unknown as "vanilla" and gives an empty
// success.
TEST_F(LoaderListTest, OtherLoadersAnswerEmptyWithoutARequest) {
    for (const char* loader : {"vanilla", "neoforge", "Fabric", "FORGE", ""}) {
        SCOPED_TRACE(loader);
        auto r = get(loader);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->stable_ids.empty());
        EXPECT_TRUE(r->all_ids.empty());
    }
    EXPECT_EQ(fake.total(), 0);
}

TEST_F(LoaderListTest, TransportFailureIsTheClientsText) {
    // Replaces the address from SetUp for this test.
    sandbox.set_env("TOLVEX_FABRIC_META_BASE", "http://127.0.0.1:1");
    auto r = get("fabric");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

} // namespace
} // namespace tolvex::versions
