#pragma once
// Verified file download: the destination is only ever replaced by a complete file whose SHA-1
// matches, written to a temporary file beside it and renamed into place; ten attempts with growing
// pauses. The transfers run on the client's transfer engine, so they share its connections.
#include "core/common/http.hpp"
#include "core/common/transfer.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tolvex::common {

// Blocking; any thread except the GUI thread. Failure messages: "Request failed for {}: {}",
// "HTTP {} for {}", "Stream error for {}: {}", "SHA1 mismatch for {}: got {} expected {}", or the
// operating system's error text for file failures. A permanent answer (400, 401, 403, 404, 410)
// fails at once; other failures are tried ten times.
[[nodiscard]] Status download_file(const HttpClient& client, std::string_view url,
                                   const std::filesystem::path& destination,
                                   std::optional<std::string_view> expected_sha1);

// Judges a file kept without a digest: true when it reads as what it should be.
using KeptFileCheck = std::function<bool(const std::filesystem::path&)>;

// As above; a file present without an expected digest is kept only when `keep` accepts it (an empty
// check keeps whatever is there), else it is fetched again.
[[nodiscard]] Status download_file(const HttpClient& client, std::string_view url,
                                   const std::filesystem::path& destination,
                                   std::optional<std::string_view> expected_sha1, const KeptFileCheck& keep);

// As above for a file described by its record: URL, destination, digest and declared size (see
// FileTransfer); the destination's folder is created here.
[[nodiscard]] Status download_file(const HttpClient& client, FileTransfer file, const KeptFileCheck& keep = {});

// The first steps of a verified download, for callers that hand the transfer to an engine
// themselves: creates the destination's folder and tells whether the file must be fetched (false:
// present and known good, or present with no digest and accepted by `keep`). Blocking; any thread.
// Fails with the operating system's text when the folder cannot be made or a present file read.
[[nodiscard]] Result<bool> needs_download(const std::filesystem::path& destination,
                                          std::optional<std::string_view> expected_sha1,
                                          const KeptFileCheck& keep = {});

// Checks for kept files: the file parses as a JSON document; the file opens as a ZIP archive.
[[nodiscard]] bool reads_as_json(const std::filesystem::path& path);
[[nodiscard]] bool reads_as_zip(const std::filesystem::path& path);

} // namespace tolvex::common
