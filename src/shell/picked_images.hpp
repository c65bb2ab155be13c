#pragma once
// The one way the page may show a file of the user's disk: a module icon the user picked in the
// icon dialog. The shell remembers every image file answered by a file dialog whose filters list
// only picture extensions, keeps that list in the data folder (so icons still show after a
// restart), and its route answers those files and nothing else: not another path, not a file
// whose content is not a picture, not a file that has grown past the size limit.
#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "shell/assets.hpp"

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tolvex::shell {

// The route on the application's origin: "/__tolvex/picked-image?path=" + the percent-encoded path.
inline constexpr std::string_view k_picked_image_route = "/__tolvex/picked-image";
inline constexpr std::uintmax_t k_picked_image_max_bytes = 16u * 1024 * 1024;

// Whether a file dialog's options ask for pictures only: not a folder choice, at least one filter,
// and every filter's extensions among png, jpg, jpeg, webp and gif.
[[nodiscard]] bool is_image_dialog(const json::Value& options);

class PickedImages {
public:
    // `store` is the JSON file that keeps the list; it is read once, here.
    explicit PickedImages(std::filesystem::path store);

    // Remembers the files of a dialog answer (a path, a list of paths, or null). Any thread.
    void record(const json::Value& answer);
    // Whether `path` (made canonical) is a remembered file. Any thread.
    [[nodiscard]] bool allowed(const std::filesystem::path& path) const;

    // Answers a request of the route (the path with its query); fails with a short reason for
    // anything that is not a remembered picture. Any thread.
    [[nodiscard]] Result<AssetResponse> serve(std::string_view request) const;
    // The same for a path already taken out of the query.
    [[nodiscard]] Result<AssetResponse> serve_file(const std::string& path) const;

private:
    void save_locked() const;

    std::filesystem::path m_store;
    mutable std::mutex m_mutex;
    std::set<std::string> m_paths;
};

// The process's list, kept at "picked-images.json" in the application data folder.
[[nodiscard]] PickedImages& picked_images();

// Whether a request path is the route's (with or without a query).
[[nodiscard]] bool is_picked_image_request(std::string_view request);

} // namespace tolvex::shell
