/*
 * Builds a UUID from sixteen bytes of the system's random source, or of the clock when that fails,
 * then sets the version and variant bits and writes the bytes as hex.
 */
#include "core/common/uuid.hpp"

#include <fmt/format.h>

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/rand.h>
#endif

namespace tolvex::common {
namespace {

// The system's random source: BCrypt on Windows, OpenSSL's generator elsewhere.
bool random_bytes(unsigned char* out, std::size_t size) {
#ifdef _WIN32
    return ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
#else
    return RAND_bytes(out, static_cast<int>(size)) == 1;
#endif
}

} // namespace

std::string random_uuid_v4() {
    unsigned char b[16] = {};
    if (!random_bytes(b, sizeof b)) {
        auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        // The clock count has eight bytes, so each is used twice; the xor with i * 37 keeps the
        // halves from being equal.
        for (std::size_t i = 0; i < sizeof b; ++i)
            b[i] = static_cast<unsigned char>(t >> ((i % 8) * 8)) ^ static_cast<unsigned char>(i * 37);
    }
    // The high half becomes the version digit: 0xAB turns into 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
        hex += fmt::format("{:02x}", b[i]);
    }
    return hex;
}

} // namespace tolvex::common
