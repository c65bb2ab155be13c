/*
 * Keeps a persisted set of pictures the user chose in a dialog and serves files only from that
 * set. record() and allowed() both reduce a path to one canonical UTF-8 form, so a link or a ".."
 * spelling compares equal to the stored entry. serve() takes the path out of the query, and
 * serve_file() checks membership, then size, then content before handing out bytes. The mutex
 * guards the set, which the constructor loads and record() writes back whole when it grows.
 */
#include "shell/picked_images.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <array>

namespace fs = std::filesystem;

namespace tolvex::shell {

namespace {

constexpr std::array<std::string_view, 5> ImageExtensions = {"png", "jpg", "jpeg", "webp", "gif"};

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, so each byte goes through unsigned char
    // first.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_image_extension(std::string_view ext) {
    return std::find(ImageExtensions.begin(), ImageExtensions.end(), lower(ext)) != ImageExtensions.end();
}

// The canonical form of an existing regular file with a picture extension; empty otherwise.
std::string canonical_image(const fs::path& path) {
    if (!path.is_absolute()) return {};
    std::error_code ec;
    // Links are resolved before the extension is tested: "a.png" linking to "notes.txt" is judged
    // as ".txt" and refused.
    fs::path real = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec)) return {};
    std::string ext = real.extension().string();
    // extension() keeps its dot, so ".PNG" is tested as "PNG" and matches once lowered, while an
    // empty extension or a lone dot is too short.
    if (ext.size() < 2 || !is_image_extension(std::string_view(ext).substr(1))) return {};
    return platform::path_to_utf8(real);
}

// Gives the first value of `key`, or an empty string when there is none. The query is split before
// decoding, so an encoded "&" inside a path does not end it: "?a=1&path=%2Fx%26y.png" yields
// "/x&y.png".
std::string query_value(std::string_view request, std::string_view key) {
    auto q = request.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = request.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == key) return percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return {};
}

} // namespace

bool is_image_dialog(const json::Value& options) {
    if (!options.is_object()) return false;
    if (auto it = options.find("directory"); it != options.end() && it->is_boolean() && it->get<bool>()) return false;
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array() || filters->empty()) return false;
    // One filter that lets another file type through disqualifies the whole dialog, since the
    // answer does not tell which filter was used.
    for (const auto& f : *filters) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array() || f["extensions"].empty()) return false;
        for (const auto& ext : f["extensions"])
            if (!ext.is_string() || !is_image_extension(ext.get<std::string>())) return false;
    }
    return true;
}

PickedImages::PickedImages(fs::path store) : m_store(std::move(store)) {
    // A missing, unreadable or malformed store leaves the set empty. Entries are not checked
    // against the disk here; allowed() does that on each request.
    auto text = common::read_file(m_store);
    if (!text) return;
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_array()) return;
    for (const auto& v : *parsed)
        if (v.is_string()) m_paths.insert(v.get<std::string>());
}

void PickedImages::record(const json::Value& answer) {
    std::vector<std::string> found;
    auto add = [&](const json::Value& v) {
        if (!v.is_string()) return;
        if (auto real = canonical_image(platform::path_from_utf8(v.get<std::string>())); !real.empty()) found.push_back(std::move(real));
    };
    // A cancelled dialog's null takes the single-value path, where add() ignores it.
    if (answer.is_array()) {
        for (const auto& v : answer) add(v);
    } else {
        add(answer);
    }
    if (found.empty()) return;
    std::lock_guard lock(m_mutex);
    bool changed = false;
    // insert() reports true only for a new path, so picking a known picture again does not rewrite
    // the store.
    for (auto& p : found) changed |= m_paths.insert(std::move(p)).second;
    if (changed) save_locked();
}

// The caller holds m_mutex, which is not recursive, so this must not lock it again.
void PickedImages::save_locked() const {
    json::Value list = json::Value::array();
    for (const auto& p : m_paths) list.push_back(p);
    std::error_code ec;
    fs::create_directories(m_store.parent_path(), ec);
    // A failed save only means the icon may not show after a restart; the choice itself stands.
    (void)common::write_file_atomic(m_store, list.dump(2));
}

bool PickedImages::allowed(const fs::path& path) const {
    // The disk is looked at anew each time: a remembered file since deleted, or replaced by a link
    // to another place, no longer matches.
    std::string real = canonical_image(path);
    if (real.empty()) return false;
    std::lock_guard lock(m_mutex);
    return m_paths.contains(real);
}

Result<AssetResponse> PickedImages::serve(std::string_view request) const { return serve_file(query_value(request, "path")); }

Result<AssetResponse> PickedImages::serve_file(const std::string& path) const {
    if (path.empty() || !allowed(platform::path_from_utf8(path))) return fail("picked image not found");
    std::error_code ec;
    const fs::path real = fs::canonical(platform::path_from_utf8(path), ec);
    if (ec) return fail("picked image not found");
    // The size is checked before reading, so an oversized file is not loaded: 16777216 bytes pass,
    // one more is refused.
    const auto size = fs::file_size(real, ec);
    if (ec || size > k_picked_image_max_bytes) return fail("picked image not found");
    auto bytes = common::read_file(real);
    if (!bytes) return fail("picked image not found");
    // The type comes from the bytes and not from the extension, so text saved as "x.png" is
    // refused here.
    const std::string_view type = content_type_by_content(*bytes);
    if (type != "image/png" && type != "image/jpeg" && type != "image/gif" && type != "image/webp")
        return fail("picked image not found");
    return AssetResponse{.body = std::move(*bytes), .content_type = std::string(type), .key = platform::path_to_utf8(real)};
}

PickedImages& picked_images() {
    // Built on the first call, which is when the store is read; C++ makes this initialisation
    // thread-safe.
    static PickedImages list(common::app_data_dir() / "picked-images.json");
    return list;
}

bool is_picked_image_request(std::string_view request) {
    if (!request.starts_with(k_picked_image_route)) return false;
    // The prefix alone is not enough: "/__tolvex/picked-image?path=x" matches,
    // "/__tolvex/picked-images" does not.
    std::string_view rest = request.substr(k_picked_image_route.size());
    return rest.empty() || rest.front() == '?';
}

} // namespace tolvex::shell
