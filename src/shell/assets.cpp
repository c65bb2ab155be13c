/*
 * Answers request paths from a sorted table of compressed files. serve_asset cleans and decodes
 * the path, tries a fixed list of keys with AssetTable::find, unpacks the first hit with
 * brotli_decode and lets content_type_for choose the type from the path and the unpacked bytes.
 * The functions share no changing state, so each request stands alone and pays for its own
 * decompression.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tolvex::shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
    // The search relies on the entries being sorted by key; in an unsorted table it could miss a
    // key that is present.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // lower_bound gives the first key not less than the one sought, which may be a different key
    // or the end.
    if (it == m_entries.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const AssetEntry* e = find(key);
    if (!e) return std::nullopt;
    // The decoder's reason is dropped here; serve_asset calls find and brotli_decode itself so
    // that it can report it.
    auto r = brotli_decode(e->brotli);
    if (!r) return std::nullopt;
    return std::move(*r);
}

Result<std::string> brotli_decode(std::span<const unsigned char> data) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return fail("brotli: out of memory");
    std::string out;
    std::size_t available_in = data.size();
    const std::uint8_t* next_in = data.data();
    std::array<std::uint8_t, 64 * 1024> buffer{};
    BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass refills the buffer from its start, while next_in and available_in carry the input
    // position on. An output of 150000 bytes comes as 65536, 65536 and 18928. Truncated or empty
    // input asks for more input, which ends the loop without success.
    while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        rc = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    // Freed before the result is checked, so success and failure both release the decoder.
    BrotliDecoderDestroyInstance(state);
    if (rc != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli: corrupt or truncated stream");
    return out;
}

std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%" or "%4" is copied as it is.
        // "%2F" gives 2 * 16 + 15 = 47, a "/". Decoded output is not read again: "%2541" becomes
        // "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]);
            int lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters because tolower is undefined for negative char values other than EOF, which
    // bytes above 127 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool starts_with_bytes(std::string_view body, std::string_view magic, std::size_t offset = 0) {
    return body.size() >= offset + magic.size() && body.substr(offset, magic.size()) == magic;
}

// The HTML sniffing rule: after leading blanks, a doctype, a comment or one of the common opening
// tags, followed by a blank or ">".
bool looks_like_html(std::string_view body) {
    std::size_t i = 0;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' || body[i] == '\f'))
        ++i;
    // 16 bytes are enough: the longest tag, "<!doctype html", has 14, which leaves room for the
    // character after it.
    std::string head = lower(body.substr(i, 16));
    if (head.starts_with("<!--")) return true;
    static constexpr std::array<std::string_view, 17> tags = {
        "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
        "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<meta"};
    for (std::string_view tag : tags) {
        if (!head.starts_with(tag)) continue;
        if (head.size() == tag.size()) return true;
        // The next character keeps a short tag from matching a longer word: "<body>" fails at "<b"
        // because "o" follows, then matches "<body".
        char next = head[tag.size()];
        if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') return true;
    }
    return false;
}

} // namespace

std::string_view content_type_by_content(std::string_view b) {
    if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(b, "\xff\xd8\xff")) return "image/jpeg";
    if (starts_with_bytes(b, "GIF87a") || starts_with_bytes(b, "GIF89a")) return "image/gif";
    // Bytes 4 to 7 hold the RIFF size, so the format name is compared at offset 8; other RIFF
    // files fall through.
    if (starts_with_bytes(b, "RIFF") && starts_with_bytes(b, "WEBP", 8)) return "image/webp";
    if (starts_with_bytes(b, "BM") && b.size() >= 14) return "image/bmp";
    // The explicit length is needed because a view made from a plain literal would end at the
    // first zero byte.
    if (starts_with_bytes(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    if (starts_with_bytes(b, "wOFF") || starts_with_bytes(b, "wOF2")) return "application/font-woff";
    if (starts_with_bytes(b, std::string_view("\x00\x01\x00\x00\x00", 5))) return "application/font-sfnt";
    if (starts_with_bytes(b, "OTTO")) return "application/font-sfnt";
    if (starts_with_bytes(b, "%PDF")) return "application/pdf";
    if (starts_with_bytes(b, "PK\x03\x04")) return "application/zip";
    if (starts_with_bytes(b, "\x1f\x8b")) return "application/gzip";
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // \x escape.
    if (starts_with_bytes(b, std::string_view("\x00" "asm", 4))) return "application/wasm";
    if (starts_with_bytes(b, "ftyp", 4)) return "video/mp4";
    if (starts_with_bytes(b, "OggS")) return "audio/ogg";
    if (looks_like_html(b)) return "text/html";
    return {};
}

std::string_view content_type_by_extension(std::string_view path) {
    // The folder part is cut off first, so the dot in "v1.2/readme" is not taken for the start of
    // an extension.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext = lower(name.substr(dot + 1));
    if (ext == "css" || ext == "less" || ext == "sass" || ext == "styl") return "text/css";
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "json") return "application/json";
    if (ext == "jsonld") return "application/ld+json";
    if (ext == "csv") return "text/csv";
    if (ext == "ico") return "image/vnd.microsoft.icon";
    if (ext == "mp4") return "video/mp4";
    if (ext == "rtf") return "application/rtf";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "txt") return "text/plain";
    return "application/octet-stream";
}

std::string content_type_for(std::string_view path, std::string_view body) {
    // An SVG that opens with a comment would otherwise be taken for HTML by its content. The match
    // is case-sensitive, so ".SVG" goes through the content check first.
    if (path.ends_with(".svg")) return std::string(content_type_by_extension(path));
    std::string_view by_content = content_type_by_content(body);
    if (!by_content.empty() && by_content != "text/plain") return std::string(by_content);
    return std::string(content_type_by_extension(path));
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view raw = request_path;
    // The cut comes before decoding, so an escaped "%3F" or "%23" stays part of the file name.
    if (auto cut = raw.find_first_of("?#"); cut != std::string_view::npos) raw = raw.substr(0, cut);
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    std::string rel = path.empty() ? std::string("index.html") : (path.starts_with('/') ? path.substr(1) : path);

    // "/settings/?tab=1" becomes "settings" and tries "/settings", "/settings.html",
    // "/settings/index.html" and "/index.html". An unknown path therefore gets the entry page
    // rather than an error, as long as the table holds that page.
    const std::string candidates[] = {"/" + rel, "/" + rel + ".html", "/" + rel + "/index.html", "/index.html"};
    for (const std::string& key : candidates) {
        const AssetEntry* e = table.find(key);
        if (!e) continue;
        auto body = brotli_decode(e->brotli);
        // A damaged entry ends the request here; later candidates are not tried in its place.
        if (!body) return fail(fmt::format("asset {} cannot be read: {}", key, body.error()));
        AssetResponse out;
        // The type follows the requested path, not the key that answered. An entry page served for
        // a missing "/app.js" is still text/html if its content is recognised, but text/javascript
        // if not.
        out.content_type = content_type_for(rel, *body);
        out.body = std::move(*body);
        out.key = key;
        return out;
    }
    return fail(fmt::format("asset not found: {}", rel));
}

} // namespace tolvex::shell
