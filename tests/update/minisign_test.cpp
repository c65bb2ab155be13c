// Signatures made by Debian's minisign tool, in both forms, checked by our own reader; and the
// ways a signature must be refused.
#include "core/common/settings.hpp"
#include "core/update/minisign.hpp"
#include "support/sandbox.hpp"
#include "support/update_signing.hpp"

#include <gtest/gtest.h>

using namespace tolvex;
using test::SignatureForm;

namespace {

// Every test starts with two fresh key pairs and one small package file below the sandbox root.
// `key` signs what has to be accepted; `other` makes signatures that are sound in themselves but
// must fail against the public key parsed from key.setting.
class MinisignTest : public test::SandboxTest {
protected:
    void SetUp() override {
        auto k = test::make_signing_key(sandbox.root() / "keys");
        // A fatal failure here returns from SetUp before the dereference, and gtest then skips the
        // test body, so no test runs with an empty key.
        ASSERT_TRUE(k) << "minisign is not installed (scripts/install-deps.sh installs it)";
        key = *k;
        auto other_key = test::make_signing_key(sandbox.root() / "other");
        ASSERT_TRUE(other_key);
        other = *other_key;
        package = sandbox.root() / "package.bin";
        // The literal is split after \x7f because a hex escape takes every hex digit that follows,
        // and E is one. The explicit length keeps the zero byte inside the data: 22 written bytes
        // and the literal's own terminating zero make 23.
        test::write_file(package, std::string("\x7f" "ELF package bytes \x00\x01\x02", 23));
    }
    test::SigningKey key, other;
    std::filesystem::path package;
};

// The signature file's text, changed by `edit`, in the manifest's Base64 form.
std::string edited(const std::string& manifest_value, const std::function<void(std::string&)>& edit) {
    auto text = update::decode_base64(manifest_value);
    EXPECT_TRUE(text);
    std::string t = text.value_or("");
    edit(t);
    return test::base64(t);
}

} // namespace

TEST_F(MinisignTest, AcceptsBothFormsAndRefusesEveryTamperedPart) {
    auto public_key = update::parse_public_key(key.setting);
    ASSERT_TRUE(public_key) << public_key.error();
    const std::string data = test::read_file(package);
    auto prehashed = test::sign_file(key, package, SignatureForm::Prehashed);
    auto legacy = test::sign_file(key, package, SignatureForm::Legacy);
    auto foreign = test::sign_file(other, package);
    ASSERT_TRUE(prehashed && legacy && foreign);

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        std::string error; // "" = accepted
    };
    // "tampered byte" swaps the byte at offset 5 (the p of "package") and keeps the length, while
    // the legacy case grows by one byte. The search for the trusted comment starts with a newline
    // so that it cannot match inside "untrusted comment: "; that search text is 18 characters
    // long, hence the + 18.
    const Case cases[] = {
        {.name = "prehashed", .signature = *prehashed, .data = data, .error = ""},
        {.name = "legacy", .signature = *legacy, .data = data, .error = ""},
        {.name = "another key", .signature = *foreign, .data = data,
         .error = "The signature was created with a different key than the one provided"},
        {.name = "tampered byte", .signature = *prehashed, .data = data.substr(0, 5) + "X" + data.substr(6),
         .error = "The signature verification failed"},
        {.name = "tampered byte, legacy", .signature = *legacy, .data = data + "\n",
         .error = "The signature verification failed"},
        {.name = "tampered trusted comment",
         .signature = edited(*prehashed, [](std::string& t) { t.replace(t.find("\ntrusted comment: ") + 18, 6, "Tolvex"); }),
         .data = data, .error = "The signature verification failed"},
        {.name = "not Base64", .signature = "not*base64!", .data = data, .error = "The update signature is not valid Base64"},
        {.name = "not a signature file", .signature = test::base64("hello\n"), .data = data,
         .error = "Invalid encoding in minisign data"},
        {.name = "unknown algorithm",
         .signature = edited(*prehashed,
                             [](std::string& t) {
                                 // The record line's first two Base64 letters carry the algorithm tag.
                                 auto line = t.find('\n') + 1;
                                 auto record = update::decode_base64(t.substr(line, t.find('\n', line) - line));
                                 std::string r = record.value();
                                 // Only the first byte of the record changes, so the line keeps
                                 // its length and the rest of the record stays as signed.
                                 r[0] = 'X';
                                 t.replace(line, t.find('\n', line) - line, test::base64(r));
                             }),
         .data = data, .error = "Unsupported signature algorithm"},
    };
    // Every verdict is the same for the bytes in memory and for a file read piece by piece.
    const std::filesystem::path checked = sandbox.root() / "checked.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(checked, c.data);
        // Both results are computed before the inner loop starts. The file cap of 1 MiB is far
        // above the few bytes of each case, so it never decides a verdict here.
        for (const auto& r : {update::verify_package(*public_key, c.signature, c.data),
                              update::verify_package_file(*public_key, c.signature, checked, 1 << 20)}) {
            if (c.error.empty()) EXPECT_TRUE(r) << r.error();
            else {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error(), c.error);
            }
        }
    }
    // A file past the cap is refused in both forms, never read whole.
    for (const auto* signature : {&*prehashed, &*legacy}) {
        // One byte less than the package holds: the smallest overrun, 22 allowed for 23.
        auto r = update::verify_package_file(*public_key, *signature, package, data.size() - 1);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("larger than"), std::string::npos) << r.error();
    }
}

TEST(MinisignKey, ReadsTheSettingFormsAndRefusesOthers) {
    // The built-in release key: the 114-byte text form, Base64 without padding.
    EXPECT_EQ(common::Settings{}.update_public_key.size(), 152u);
    EXPECT_TRUE(update::parse_public_key(common::Settings{}.update_public_key));
    // The bare key line alone.
    EXPECT_TRUE(update::parse_public_key("RWSCs2IQEv1RhKOjd5YJ705p0a2j0jQGrq+DXDLsHhxxzfC3FB84CLJS"));
    // Three ways to fail: no text, text outside the Base64 alphabet, and valid Base64 whose second
    // line is no key. Only the common start of the message is compared below.
    for (std::string_view bad : {"", "@@@@", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKeQo=" /* "untrusted comment: x\ny\n" */}) {
        SCOPED_TRACE(bad);
        auto r = update::parse_public_key(bad);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Invalid update public key: ")) << r.error();
    }
}
