#pragma once
// Per-user protection of small secrets (the account tokens) at rest. Windows uses the data
// protection API of the current user; Linux seals with a per-user key that lives in the Secret
// Service when a session bus answers, else in an owner-only key file in the user's config folder.
// Callers only see bytes in and bytes out; encoding them as text is the caller's business.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex::platform {

class SecretProtector {
public:
    virtual ~SecretProtector() = default;

    // The protected form of `plain`, or a message saying why it cannot be protected. Any thread.
    [[nodiscard]] virtual std::expected<std::string, std::string> protect(std::string_view plain) = 0;

    // The plain bytes when `sealed` is a protected form this user can open; none otherwise (other
    // bytes, another user's or a lost key). Never creates a key. Any thread.
    [[nodiscard]] virtual std::optional<std::string> unprotect(std::string_view sealed) = 0;

    // Whether `bytes` have the shape of this protector's protected form, whether or not they can
    // be opened now; used to tell a token sealed under a key that is gone from a plain token. The
    // default knows no shape. Any thread.
    [[nodiscard]] virtual bool is_protected_form(std::string_view bytes) const {
        (void)bytes;
        return false;
    }
};

// The platform's protector for the current user. The returned object lives for the whole process.
[[nodiscard]] SecretProtector& system_secret_protector();

} // namespace tolvex::platform
