/*
 * Finds a short game version in two independent ways: by scanning free text, or by looking up a
 * protocol number. The scan cuts the text into unbroken runs of digits and dots, drops the runs
 * that do not start like a version, and strips the outer dots of the rest. Its tokens are views
 * into the caller's text and are copied into a string only for the answer.
 */
#include "core/servers/version_names.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

namespace tolvex::servers {
namespace {

// A non-empty decimal number of at most 65535.
bool small_number(std::string_view s) {
    if (s.empty()) return false;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after every digit keeps the sum far from overflow: v is at most 65535 before a
        // step, so it reaches 655359 at most. Leading zeros are accepted.
        if (v > 65535) return false;
    }
    return true;
}

// Only the first two components are checked, so "1.20..4" passes while ".5" and "1." fail on an
// empty number. The length is measured without outer dots, the form in which the token is later
// kept.
bool qualifies(std::string_view token) {
    auto first = token.find('.');
    if (first == std::string_view::npos || !small_number(token.substr(0, first))) return false;
    auto second = token.find('.', first + 1);
    auto minor = token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    if (!small_number(minor)) return false;
    auto b = token.find_first_not_of('.');
    auto e = token.find_last_not_of('.');
    std::size_t trimmed = b == std::string_view::npos ? 0 : e - b + 1;
    return trimmed >= 1 && trimmed <= 16;
}

std::string_view trim_dots(std::string_view token) {
    auto b = token.find_first_not_of('.');
    if (b == std::string_view::npos) return {};
    auto e = token.find_last_not_of('.');
    return token.substr(b, e - b + 1);
}

} // namespace

std::optional<std::string> clean_version_name(std::string_view name) {
    std::vector<std::string_view> found;
    std::size_t i = 0;
    while (i < name.size()) {
        auto is_token_char = [&](std::size_t k) { return (name[k] >= '0' && name[k] <= '9') || name[k] == '.'; };
        if (!is_token_char(i)) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < name.size() && is_token_char(i)) ++i;
        // The run ends at the first other character, so "1.8.x, 1.20.4" yields "1.8." and
        // "1.20.4", and the answer is "1.8-1.20.4".
        auto token = name.substr(start, i - start);
        if (qualifies(token)) found.push_back(trim_dots(token));
    }
    if (found.empty()) return std::nullopt;
    if (found.size() == 1) return std::string(found.front());
    // Tokens between the first and the last are dropped, and equal ones are not merged: "1.8 1.8"
    // gives "1.8-1.8".
    return fmt::format("{}-{}", found.front(), found.back());
}

std::optional<std::string> protocol_version_name(std::int64_t protocol) {
    static constexpr std::array<std::pair<std::int64_t, std::string_view>, 45> Table{{
        {47, "1.8"},      {107, "1.9"},     {108, "1.9"},     {109, "1.9"},     {110, "1.9"},     {210, "1.10"},
        {315, "1.11"},    {316, "1.11"},    {335, "1.12"},    {338, "1.12"},    {340, "1.12"},    {393, "1.13"},
        {401, "1.13"},    {404, "1.13"},    {477, "1.14"},    {480, "1.14"},    {485, "1.14"},    {490, "1.14"},
        {498, "1.14"},    {573, "1.15"},    {575, "1.15"},    {578, "1.15"},    {735, "1.16"},    {736, "1.16"},
        {751, "1.16"},    {753, "1.16"},    {754, "1.16"},    {755, "1.17"},    {756, "1.17"},    {757, "1.18"},
        {758, "1.18"},    {759, "1.19"},    {760, "1.19"},    {761, "1.19"},    {762, "1.19"},    {763, "1.20.1"},
        {764, "1.20.2"},  {765, "1.20.4"},  {766, "1.20.6"},  {767, "1.21.1"},  {768, "1.21.3"},  {769, "1.21.4"},
        {770, "1.21.5"},  {771, "1.21.6"},  {772, "1.21.8"},
    }};
    // Only an exact number matches; 48, between two entries, gives nothing rather than the nearest
    // release.
    for (const auto& [number, version] : Table)
        if (number == protocol) return std::string(version);
    return std::nullopt;
}

} // namespace tolvex::servers
