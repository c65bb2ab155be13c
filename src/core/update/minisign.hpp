#pragma once
// Checking minisign signatures of update packages (Ed25519; the prehashed form signs the
// BLAKE2b-512 digest of the file). The formats are read here from their text forms: a public key is
// an untrusted comment line and the Base64 key record (algorithm "Ed", 8-byte key id, 32-byte key);
// a signature is an untrusted comment line, the Base64 signature record (algorithm "Ed" or "ED",
// key id, 64-byte signature), a trusted comment line and the Base64 global signature over the
// signature and the trusted comment. Any thread.
#include "core/common/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvex::update {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

enum class SignatureAlgorithm { Legacy, Prehashed }; // "Ed" and "ED"

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// Standard Base64, with or without padding. Failure: "Invalid Base64: {}" with the reason.
[[nodiscard]] Result<std::string> decode_base64(std::string_view text);

// The key from the setting's form: the Base64 of the public-key text. A bare key line (the second
// line of the text) is read too. Failure: "Invalid update public key: {}".
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view setting);

// The signature from the manifest's form: the Base64 of the signature file's text. Failures:
// "The update signature is not valid Base64" and "Invalid encoding in minisign data".
[[nodiscard]] Result<Signature> parse_signature(std::string_view manifest_value);

// Verifies `data` against the signature and the key: the key ids first ("The signature was created
// with a different key than the one provided"), then the signature over the data (digested first
// for the prehashed form) and the global signature ("The signature verification failed").
[[nodiscard]] Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

// parse_signature and verify in one step.
[[nodiscard]] Status verify_package(const PublicKey& key, std::string_view manifest_signature, std::string_view data);

// verify_package over the contents of the regular file at `file`, of at most `cap` bytes, as the
// download does. The prehashed form is digested piece by piece, so the file is never held whole;
// the legacy form signs the message itself and so reads the file into memory (bounded by the cap).
// Failures: verify_package's messages and the reader's text. Blocking; any thread.
[[nodiscard]] Status verify_package_file(const PublicKey& key, std::string_view manifest_signature,
                                         const std::filesystem::path& file, std::uint64_t cap);

} // namespace tolvex::update
