#pragma once
// Verified file download: the destination is only ever replaced by a complete file whose SHA-1
// matches, written to a temporary file beside it and renamed into place; ten attempts with growing
// pauses.
#include "core/common/http.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvex::common {

// Blocking; any thread except the GUI thread. Failure messages: "Request failed for {}: {}",
// "HTTP {} for {}", "Stream error for {}: {}", "SHA1 mismatch for {}: got {} expected {}", or the
// operating system's error text for file failures.
[[nodiscard]] Status download_file(const HttpClient& client, std::string_view url,
                                   const std::filesystem::path& destination,
                                   std::optional<std::string_view> expected_sha1);

} // namespace tolvex::common
