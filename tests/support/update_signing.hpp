#pragma once
// Update packages signed with Debian's minisign tool, for the updater tests: a key pair made in
// the test (no password), signatures in the prehashed default form or the legacy form, and the
// Base64 forms the update settings and manifests carry.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::test {

struct SigningKey {
    std::filesystem::path public_file, secret_file;
    // The TOLVEX_UPDATE_PUBLIC_KEY value: the Base64 of the public-key file's text.
    std::string setting;
};

enum class SignatureForm { Prehashed, Legacy };

// Makes a key pair in `folder` with `minisign -G -W`. Empty when the tool is missing or fails.
[[nodiscard]] std::optional<SigningKey> make_signing_key(const std::filesystem::path& folder);

// Signs `file` and answers the manifest's "signature" value (the Base64 of the signature file).
// Empty when the tool fails.
[[nodiscard]] std::optional<std::string> sign_file(const SigningKey& key, const std::filesystem::path& file,
                                                   SignatureForm form = SignatureForm::Prehashed,
                                                   std::string_view trusted_comment = "tolvex test package");

// Standard Base64 with padding.
[[nodiscard]] std::string base64(std::string_view bytes);

} // namespace tolvex::test
