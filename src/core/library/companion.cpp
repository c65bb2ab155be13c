/*
 * Picks one of two embedded companion jars by the numbers in a game version id and places it in a
 * pair of mod folders. The version tests share one parser, which cuts the id at hyphens and then
 * at dots. Installing looks for a jar that is already there under any companion name and refreshes
 * it where it lies; only when neither folder has one is a new file written. File errors end the
 * work quietly, as callers get no result.
 */
#include "core/library/companion.hpp"

#include "core/common/files.hpp"
#include "core/library/text.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

extern "C" const unsigned char tolvex_companion_jar_1_20_1[];
extern "C" const unsigned long tolvex_companion_jar_1_20_1_size;
extern "C" const unsigned char tolvex_companion_jar_1_21_1[];
extern "C" const unsigned long tolvex_companion_jar_1_21_1_size;

namespace tolvex::library {
namespace fs = std::filesystem;

namespace {

// An unsigned 32-bit decimal number: digits only after one optional "+", not empty, at most
// 4294967295, leading zeros allowed.
std::optional<std::uint32_t> read_u32(std::string_view piece) {
    // Only one sign is dropped: "+21" reads as 21, while "++21" leaves a "+" that the digit check
    // refuses.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    for (char c : piece)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto r = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Digits alone can still overflow: "4294967296" makes from_chars report out of range, and the
    // piece counts as no number.
    if (r.ec != std::errc{} || r.ptr != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The leading `count` numbers of the first hyphen part that has at least `count` dotted pieces,
// all of them numbers.
std::optional<std::vector<std::uint32_t>> first_numbered_part(std::string_view version_id, std::size_t count) {
    for (auto part : split(version_id, '-')) {
        auto pieces = split(part, '.');
        if (pieces.size() < count) continue;
        std::vector<std::uint32_t> numbers;
        for (std::size_t i = 0; i < count; ++i) {
            auto n = read_u32(pieces[i]);
            // Leaves `numbers` shorter than `count`, so the size check below passes this part over
            // and the search goes on. With count 2, "forge-1.20.1" skips "forge" for having one
            // piece and returns 1 and 20.
            if (!n) break;
            numbers.push_back(*n);
        }
        if (numbers.size() == count) return numbers;
    }
    return std::nullopt;
}

bool is_companion_jar_name(const fs::path& name) {
    std::string lower = unicode_lower(name_text(name));
    return lower.starts_with("tolvex-companion") && lower.ends_with(".jar");
}

// Any version in the name matches, in any letter case. Directory order is unspecified, so with
// several companions either may be returned; a folder that cannot be opened counts as having none.
std::optional<fs::path> find_companion_jar(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        if (is_companion_jar_name(it->path().filename())) return it->path();
    }
    return std::nullopt;
}

} // namespace

bool companion_supported_for_version(std::string_view version_id) {
    auto numbers = first_numbered_part(version_id, 3);
    return numbers && (*numbers)[0] == 1 && (*numbers)[1] == 21 && (*numbers)[2] == 1;
}

CompanionBuild companion_build_for_version(std::string_view version_id) {
    // Two numbers are enough here, so "1.20" and "1.20.4" both choose the 1.20.1 build.
    auto numbers = first_numbered_part(version_id, 2);
    if (numbers && (*numbers)[0] == 1 && (*numbers)[1] == 20) return CompanionBuild::Mc1_20_1;
    return CompanionBuild::Mc1_21_1;
}

// The view covers the embedded array itself, with no copy, and stays valid for the whole run.
std::string_view companion_jar_bytes(CompanionBuild build) {
    if (build == CompanionBuild::Mc1_20_1)
        return {reinterpret_cast<const char*>(tolvex_companion_jar_1_20_1), tolvex_companion_jar_1_20_1_size};
    return {reinterpret_cast<const char*>(tolvex_companion_jar_1_21_1), tolvex_companion_jar_1_21_1_size};
}

void install_companion_mod(std::string_view version_id, const fs::path& enabled_dir, const fs::path& disabled_dir) {
    const std::string_view bytes = companion_jar_bytes(companion_build_for_version(version_id));
    auto in_enabled = find_companion_jar(enabled_dir);
    auto in_disabled = find_companion_jar(disabled_dir);
    std::optional<fs::path> target = in_disabled ? in_disabled : in_enabled;
    if (target) {
        auto current = common::read_file(*target);
        // A jar that cannot be read counts as different, so a rewrite is tried.
        if (current && *current == bytes) return; // equal: leave the file and its time alone
        // Written through a temporary file so a failed write cannot leave a torn jar behind.
        (void)common::write_file_atomic(*target, bytes);
        return;
    }
    // Reached only when neither folder holds a companion. A folder that already exists is no
    // error.
    std::error_code ec;
    fs::create_directories(enabled_dir, ec);
    if (ec) return;
    (void)common::write_file_atomic(enabled_dir / CompanionFileName, bytes);
}

} // namespace tolvex::library
