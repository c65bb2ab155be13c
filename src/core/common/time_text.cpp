#include "core/common/time_text.hpp"

#include <fmt/format.h>

#include <ctime>
#include <optional>

namespace tolvex::common {

namespace {

std::time_t seconds_since_epoch(std::chrono::system_clock::time_point at) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    return static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
}

enum class Zone { Local, Utc };

// The calendar parts of `t` in the zone; nothing when the system cannot give them.
std::optional<std::tm> parts_of(std::time_t t, Zone zone) {
    std::tm parts{};
#ifdef _WIN32
    const bool known = (zone == Zone::Local ? ::localtime_s(&parts, &t) : ::gmtime_s(&parts, &t)) == 0;
#else
    const bool known = (zone == Zone::Local ? ::localtime_r(&t, &parts) : ::gmtime_r(&t, &parts)) != nullptr;
#endif
    if (!known)
        return std::nullopt;
    return parts;
}

// `format` filled from the parts of `t` in the zone; empty when that cannot be done.
std::string formatted(std::time_t t, Zone zone, const char* format) {
    auto parts = parts_of(t, zone);
    char text[64];
    if (!parts || std::strftime(text, sizeof text, format, &*parts) == 0)
        return {};
    return text;
}

} // namespace

std::string local_time_text(std::chrono::system_clock::time_point at) {
    const std::time_t t = seconds_since_epoch(at);
    std::string text = formatted(t, Zone::Local, "%Y-%m-%d %H:%M:%S %z");
    // No local time to be had: UTC, said as such.
    if (text.empty())
        text = formatted(t, Zone::Utc, "%Y-%m-%d %H:%M:%S UTC");
    return text.empty() ? std::string("1970-01-01 00:00:00 UTC") : text;
}

std::string utc_iso_text(std::chrono::system_clock::time_point at) {
    const auto since = at.time_since_epoch();
    const auto ms =
        since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    const std::string text = formatted(seconds_since_epoch(at), Zone::Utc, "%Y-%m-%dT%H:%M:%S");
    if (text.empty())
        return "1970-01-01T00:00:00.000Z";
    return fmt::format("{}.{:03}Z", text, ms);
}

} // namespace tolvex::common
