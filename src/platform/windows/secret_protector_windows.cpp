// Windows token protection: the data protection API in the current user's scope, without extra
// entropy and without any prompt. Built only on Windows.
#include "platform/secret_protector.hpp"

#include "platform/windows/win_util.hpp"

#include <dpapi.h>

#include <fmt/format.h>

namespace tolvex::platform {

namespace {

// Holds no state of its own, so whatever protect returns can be stored and given to unprotect in a
// later run under the same Windows user.
class DpapiSecretProtector final : public SecretProtector {
public:
    std::expected<std::string, std::string> protect(std::string_view plain) override {
        // DATA_BLOB has no const form; the cast is only for its type, as the API just reads the
        // input.
        DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
        DATA_BLOB out{};
        if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return std::unexpected(fmt::format("Cannot protect the token: {}", win::last_error_text()));
        // The sealed bytes are binary and may contain zeros, so the copy goes by length, and it
        // must come before LocalFree.
        std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
        ::LocalFree(out.pbData);
        return sealed;
    }

    // Gives nullopt for data that was altered or sealed by another user, without the error text
    // protect returns.
    std::optional<std::string> unprotect(std::string_view sealed) override {
        DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
        DATA_BLOB out{};
        if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return std::nullopt;
        std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
        ::SecureZeroMemory(out.pbData, out.cbData);
        ::LocalFree(out.pbData);
        return plain;
    }
};

} // namespace

SecretProtector& system_secret_protector() {
    static DpapiSecretProtector protector;
    return protector;
}

} // namespace tolvex::platform
