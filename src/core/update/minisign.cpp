/*
 * Reads minisign public keys and signatures wrapped in Base64, and verifies data against them with
 * libsodium. A signature is first parsed into its fields, then its key id is compared, and last
 * both of its signatures are checked. Data in memory and data in a file take the same final steps;
 * they differ in how the signed message is obtained. Results are passed by value, and the only
 * shared state is the library's one-time start.
 */
#include "core/update/minisign.hpp"

#include "core/common/files.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tolvex::update {

namespace {

constexpr std::string_view InvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view TrustedPrefix = "trusted comment: ";
constexpr std::string_view UntrustedPrefix = "untrusted comment: ";

// The static is initialised once, even with several threads arriving together. The library answers
// 1 when it was already started, so only a negative value is a failure.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The text's lines without their line ends ("\n" or "\r\n"); a last line without an end counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        // After a final line feed the text is empty and the loop ends, so "a\n" is one line. Blank
        // lines in between are kept, which the callers' fixed line positions depend on.
        text.remove_prefix(end + 1);
    }
    return out;
}

} // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return fail("Invalid Base64: the crypto library cannot start");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    // Padding is optional: the release tools write it, the update settings leave it out.
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    std::string_view body = text.substr(0, text.size() - pad);
    // One character left over after groups of four cannot encode a byte. Padding, when written,
    // must complete the group: "QQ==" and "QQ" pass, "QQ=" does not.
    if (body.size() % 4 == 1 || (pad > 0 && (body.size() + pad) % 4 != 0)) return fail("Invalid Base64: wrong length");
    // Room for the full groups plus one partial group. A body of 56 characters gets 45 bytes and
    // fills 42; the resize below cuts the rest.
    std::string out(body.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder can report success after stopping at a character it does
    // not know, so the end must also be compared with the end of the body.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), body.data(), body.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        end != body.data() + body.size())
        return fail("Invalid Base64: unexpected character");
    out.resize(len);
    return out;
}

// Accepts either the whole key file in Base64 or just its key line. Both paths end in the same
// record, and its length and algorithm are checked before any bytes are copied.
Result<PublicKey> parse_public_key(std::string_view setting) {
    auto bad = [](std::string_view why) { return fail("Invalid update public key: " + std::string(why)); };
    auto text = decode_base64(setting);
    if (!text) return bad(text.error());
    std::string_view record_line;
    // The full text starts with its comment line; a bare key record decodes to 42 binary bytes.
    if (text->size() == 42 && text->starts_with("Ed")) {
        // The setting is itself the encoded record here, so it is decoded a second time below,
        // like the line taken from a full text.
        record_line = setting;
    } else {
        auto lines = lines_of(*text);
        if (lines.size() < 2 || !lines[0].starts_with(UntrustedPrefix)) return bad("not a minisign public key");
        record_line = lines[1];
    }
    auto record = decode_base64(record_line);
    if (!record) return bad(record.error());
    if (record->size() != 42) return bad("the key record is not 42 bytes");
    if (!record->starts_with("Ed")) return bad("unsupported key algorithm");
    PublicKey key;
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
    std::memcpy(key.key_id.data(), record->data() + 2, 8);
    std::memcpy(key.key.data(), record->data() + 10, 32);
    return key;
}

// The decoded text must have four lines: untrusted comment, signature record, trusted comment,
// global signature. The second and fourth are Base64 again, so the value is decoded in two layers.
Result<Signature> parse_signature(std::string_view manifest_value) {
    auto text = decode_base64(manifest_value);
    if (!text) return fail("The update signature is not valid Base64");
    auto lines = lines_of(*text);
    // Blank lines after the fourth are tolerated; the release tools end the file with a line feed.
    while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4 || !lines[0].starts_with(UntrustedPrefix) || !lines[2].starts_with(TrustedPrefix))
        return fail(std::string(InvalidEncoding));
    auto record = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // The record is 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all. The exact
    // sizes make the copies below stay within their sources.
    if (!record || !global || record->size() != 74 || global->size() != 64) return fail(std::string(InvalidEncoding));
    Signature sig;
    std::string_view alg(record->data(), 2);
    // The two marks differ only in the case of the second letter: "Ed" signs the data itself, "ED"
    // its digest.
    if (alg == "Ed") sig.algorithm = SignatureAlgorithm::Legacy;
    else if (alg == "ED") sig.algorithm = SignatureAlgorithm::Prehashed;
    else return fail("Unsupported signature algorithm");
    std::memcpy(sig.key_id.data(), record->data() + 2, 8);
    std::memcpy(sig.signature.data(), record->data() + 10, 64);
    // The prefix is left out because the global signature covers the comment's text without it.
    sig.trusted_comment = std::string(lines[2].substr(TrustedPrefix.size()));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

namespace {

// The checks after the key ids: the signature over `message` (the data, or its digest for the
// prehashed form), then the global signature.
Status verify_message(const PublicKey& key, const Signature& sig, const unsigned char* message, std::size_t length) {
    auto failed = [] { return fail("The signature verification failed"); };
    // Both signatures must hold under the same key, and either failure gives the same text.
    // Without the second check, a changed trusted comment would go unnoticed.
    if (crypto_sign_verify_detached(sig.signature.data(), message, length, key.key.data()) != 0) return failed();
    // The trusted comment is covered by the global signature, made over the signature bytes
    // followed by the comment's text.
    std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global_message += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return failed();
    return ok();
}

// Must run before hashing or verifying, since it also starts the library. Comparing ids first
// gives a wrong key its own message instead of a general verification failure.
Status check_key(const PublicKey& key, const Signature& sig) {
    if (!sodium_ready()) return fail("The signature verification failed");
    if (key.key_id != sig.key_id) return fail("The signature was created with a different key than the one provided");
    return ok();
}

} // namespace

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
    if (auto checked = check_key(key, sig); !checked) return checked;
    if (sig.algorithm == SignatureAlgorithm::Prehashed) {
        // The digest has the full 64 bytes. Its length is an input of the hash, so a shorter one
        // would be a different value and not a prefix, and no signature would match.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        return verify_message(key, sig, digest, sizeof digest);
    }
    return verify_message(key, sig, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

Status verify_package(const PublicKey& key, std::string_view manifest_signature, std::string_view data) {
    auto sig = parse_signature(manifest_signature);
    if (!sig) return fail(sig.error());
    return verify(key, *sig, data);
}

// The signature is parsed before the file is opened, so a malformed one costs no reading. The
// algorithm then decides how the file is read: the legacy form signs the data itself and needs it
// whole in memory, up to `cap`, while the prehashed form is hashed piece by piece.
Status verify_package_file(const PublicKey& key, std::string_view manifest_signature, const std::filesystem::path& file,
                           std::uint64_t cap) {
    auto sig = parse_signature(manifest_signature);
    if (!sig) return fail(sig.error());
    if (sig->algorithm == SignatureAlgorithm::Legacy) {
        auto data = common::read_file(file, cap);
        if (!data) return fail(std::move(data.error().message));
        return verify(key, *sig, *data);
    }
    // Done ahead of the hashing so that a wrong key is reported without reading the file, and so
    // that the library is started before its first use here.
    if (auto checked = check_key(key, *sig); !checked) return checked;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = common::read_file_chunks(
        file,
        [&](std::string_view piece) {
            // Feeding the pieces one after another gives the same digest as one call over their
            // joined bytes, so this path agrees with the in-memory one.
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        },
        cap);
    // A failed read returns here, before the digest is finished, so a partly read file is not put
    // to the signature check.
    if (!read) return fail(std::move(read.error().message));
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    return verify_message(key, *sig, digest, sizeof digest);
}

} // namespace tolvex::update
