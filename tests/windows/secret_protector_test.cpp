// Token protection with the data protection API of the current user.
#include "platform/secret_protector.hpp"

#include <gtest/gtest.h>

namespace tolvex::platform {
namespace {

TEST(Dpapi, RoundTripOfTokens) {
    auto& protector = system_secret_protector();
    // The nul case passes its length, 8, because a string built from the literal alone would end
    // at the nul and test only "with".
    for (std::string plain : {std::string("eyJhbGciOiJIUzI1NiJ9.token.signature"), std::string(),
                              std::string("with\0nul", 8), std::string(4096, 'x')}) {
        SCOPED_TRACE(plain.size());
        auto sealed = protector.protect(plain);
        ASSERT_TRUE(sealed) << sealed.error();
        // An empty text is found at position 0 of every string, so this check would fail for it
        // whatever the sealed bytes are.
        if (!plain.empty()) {
            EXPECT_EQ(sealed->find(plain), std::string::npos) << "the token is stored in the clear";
        }
        auto opened = protector.unprotect(*sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, plain);
    }
}

TEST(Dpapi, ForeignOrDamagedBlobsAreRefused) {
    auto& protector = system_secret_protector();
    auto sealed = protector.protect("refresh-token");
    ASSERT_TRUE(sealed) << sealed.error();
    std::string damaged = *sealed;
    // XOR with a nonzero value always changes the byte, and the length stays the same, so this
    // blob differs from the sealed one in content only. The index needs a blob of at least 5
    // bytes.
    damaged[damaged.size() - 5] = static_cast<char>(damaged[damaged.size() - 5] ^ 0x5A);
    const std::string cases[] = {
        "",
        "plain text that was never protected",
        std::string(200, '\x01'),
        damaged,
        sealed->substr(0, sealed->size() / 2),
    };
    for (const auto& blob : cases) {
        SCOPED_TRACE(blob.size());
        EXPECT_FALSE(protector.unprotect(blob));
    }
}

} // namespace
} // namespace tolvex::platform
