/*
 * Computes SHA-1 digests as hexadecimal text, through BCrypt on Windows and OpenSSL's EVP
 * functions elsewhere. In both branches a State owns the library's hash object, update adds bytes
 * in the order given, and finish returns the digest and leaves the stream ready for a new message.
 * A file goes through one such stream piece by piece.
 */
#include "core/common/sha1.hpp"

#include "core/common/files.hpp"

#include <algorithm>

#ifdef _WIN32
// The system's cryptography API takes OpenSSL's place on Windows.
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif


namespace tolvex::common {

namespace {

// Writes the high four bits of each byte first, so 0x0A becomes "0a" and a 20-byte digest gives 40
// characters.
std::string hex(const unsigned char* digest, unsigned int len) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(Hex[digest[i] >> 4]);
        out.push_back(Hex[digest[i] & 0xF]);
    }
    return out;
}

} // namespace

#ifdef _WIN32
namespace {

// The provider is opened once for the process and shared by every thread, which BCrypt allows.
BCRYPT_ALG_HANDLE sha1_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        // A negative NTSTATUS is an error; the handle is then null, which new_hash tests for.
        if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) h = nullptr;
        return h;
    }();
    return provider;
}

BCRYPT_HASH_HANDLE new_hash() {
    BCRYPT_HASH_HANDLE h = nullptr;
    if (!sha1_provider() || ::BCryptCreateHash(sha1_provider(), &h, nullptr, 0, nullptr, 0, 0) < 0) return nullptr;
    return h;
}

void feed(BCRYPT_HASH_HANDLE h, std::string_view bytes) {
    // One call takes at most 4 GiB.
    while (h && !bytes.empty()) {
        // The length parameter is a 32-bit ULONG, so the size is capped at 1 GiB before the cast:
        // 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        ::BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
        bytes.remove_prefix(n);
    }
}

} // namespace

struct Sha1Stream::State {
    BCRYPT_HASH_HANDLE hash = new_hash();
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

std::string sha1_hex(std::string_view bytes) {
    Sha1Stream digest;
    digest.update(bytes);
    return digest.finish();
}

Sha1Stream::Sha1Stream() : m_state(std::make_unique<State>()) {}
// Defaulted below State's definition because unique_ptr needs the complete type to delete it.
Sha1Stream::~Sha1Stream() = default;
// A moved-from stream has no State, so it must be assigned a new one before update or finish.
Sha1Stream::Sha1Stream(Sha1Stream&&) noexcept = default;
Sha1Stream& Sha1Stream::operator=(Sha1Stream&&) noexcept = default;

void Sha1Stream::update(std::string_view bytes) { feed(m_state->hash, bytes); }

std::string Sha1Stream::finish() {
    unsigned char digest[20] = {};
    if (m_state->hash) ::BCryptFinishHash(m_state->hash, digest, sizeof digest, 0);
    // A finished BCrypt hash cannot take more data; the stream starts again with a new one.
    m_state = std::make_unique<State>();
    return hex(digest, sizeof digest);
}
#else
std::string sha1_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha1(), nullptr);
    return hex(digest, len);
}

struct Sha1Stream::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    State() { EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr); }
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha1Stream::Sha1Stream() : m_state(std::make_unique<State>()) {}
Sha1Stream::~Sha1Stream() = default;
Sha1Stream::Sha1Stream(Sha1Stream&&) noexcept = default;
Sha1Stream& Sha1Stream::operator=(Sha1Stream&&) noexcept = default;

void Sha1Stream::update(std::string_view bytes) { EVP_DigestUpdate(m_state->ctx, bytes.data(), bytes.size()); }

// Callers may also use this just to discard what was hashed so far, ignoring the result.
std::string Sha1Stream::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_state->ctx, digest, &len);
    // A finalised context takes no more data until it is initialised again; the same context is
    // reused.
    EVP_DigestInit_ex(m_state->ctx, EVP_sha1(), nullptr);
    return hex(digest, len);
}

#endif

// A read that fails part way returns only the error's message; the digest of the pieces already
// read is dropped.
Result<std::string> sha1_file(const std::filesystem::path& path) {
    Sha1Stream digest;
    auto read = read_file_chunks(path, [&](std::string_view piece) { digest.update(piece); });
    if (!read) return fail(read.error().message);
    return digest.finish();
}

} // namespace tolvex::common
