#pragma once
// The error style of the whole core: a value or the message the user sees.
#include <expected>
#include <string>
#include <utility>

namespace tolvex {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

// Builds the failure side of a Result; `return fail("Not logged in");`.
inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// The success value of a Status.
inline Status ok() { return {}; }

} // namespace tolvex
