#pragma once
// The web front end inside the executable: a table of Brotli-compressed files keyed by their path in
// the front end's build output ("/index.html"), and the asset server that answers the web view from
// it with the fixed fallbacks and content types. Nothing is read from disk at run time.
#include "core/common/result.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::shell {

// One stored file: its key and its Brotli stream (RFC 7932).
struct AssetEntry {
    std::string_view key;
    std::span<const unsigned char> brotli;
};

// A read-only view of entries sorted by key (byte order), so a lookup is a binary search over
// static data and building the view copies nothing.
class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const AssetEntry> sorted) : m_entries(sorted) {}

    [[nodiscard]] const AssetEntry* find(std::string_view key) const;
    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] std::span<const AssetEntry> entries() const { return m_entries; }

    // The decompressed bytes of `key`, or none when absent or when its stream does not decode.
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;

private:
    std::span<const AssetEntry> m_entries;
};

// The table linked into this executable (the front end's build output, or the small placeholder
// page when the front end had not been built at configure time).
[[nodiscard]] const AssetTable& embedded_assets();

// Decodes one Brotli stream; fails with a short reason.
[[nodiscard]] Result<std::string> brotli_decode(std::span<const unsigned char> data);

struct AssetResponse {
    std::string body;
    std::string content_type;
    std::string key; // the entry that answered (after fallbacks)
};

// Answers one request path (a query string or fragment is ignored): one trailing "/" removed, the
// path percent-decoded, "" meaning index.html, then "/" + path, path + ".html", path +
// "/index.html" and finally "index.html". Fails with "asset not found: {}" when even the entry page
// is missing. The body is decompressed anew for every request. Any thread.
[[nodiscard]] Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path);

// The content type for a requested path and the bytes served: ".svg" by extension; otherwise by the
// content's leading bytes, and by the extension when the content says nothing (or plain text).
[[nodiscard]] std::string content_type_for(std::string_view path, std::string_view body);
// The extension rule alone.
[[nodiscard]] std::string_view content_type_by_extension(std::string_view path);
// The magic-number rule alone; empty when the content gives no answer.
[[nodiscard]] std::string_view content_type_by_content(std::string_view body);

// Percent-decodes a URL path; an invalid escape is kept as written.
[[nodiscard]] std::string percent_decode(std::string_view text);

} // namespace tolvex::shell
