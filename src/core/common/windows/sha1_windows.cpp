// SHA-1 through the system's cryptography API (BCrypt), which takes OpenSSL's place on Windows.
#include "core/common/sha1.hpp"

#include <windows.h>
#include <bcrypt.h>

namespace tolvex::common {

std::string sha1_hex(std::string_view bytes) {
    // The provider is opened once for the process and shared by every thread, which BCrypt allows.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) h = nullptr;
        return h;
    }();
    unsigned char digest[20] = {};
    if (!provider) return {};
    ::BCryptHash(provider, nullptr, 0,
                 reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()), digest,
                 sizeof digest);
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(40);
    for (unsigned char b : digest) {
        out.push_back(Hex[b >> 4]);
        out.push_back(Hex[b & 0xF]);
    }
    return out;
}

} // namespace tolvex::common
