#include "core/common/sha1.hpp"

#include "core/common/files.hpp"

#include <openssl/evp.h>


namespace tolvex::common {

namespace {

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

std::string Sha1Stream::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_state->ctx, digest, &len);
    EVP_DigestInit_ex(m_state->ctx, EVP_sha1(), nullptr);
    return hex(digest, len);
}

Result<std::string> sha1_file(const std::filesystem::path& path) {
    Sha1Stream digest;
    auto read = read_file_chunks(path, [&](std::string_view piece) { digest.update(piece); });
    if (!read) return fail(read.error().message);
    return digest.finish();
}

} // namespace tolvex::common
