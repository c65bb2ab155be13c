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

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long seconds_of(const std::tm& parts) {
    return days_from_civil(parts.tm_year + 1900LL, static_cast<unsigned>(parts.tm_mon + 1),
                           static_cast<unsigned>(parts.tm_mday)) * 86400 +
           parts.tm_hour * 3600LL + parts.tm_min * 60LL + parts.tm_sec;
}

// "+hhmm" or "-hhmm": how far the local parts stand from UTC at `t`. Computed from the two sets of
// parts rather than taken from strftime's "%z", which the Windows C runtime fills with the zone's
// name ("Greenwich Standard Time").
std::string utc_offset_text(const std::tm& local, const std::tm& utc) {
    const long long minutes = (seconds_of(local) - seconds_of(utc)) / 60;
    const long long magnitude = minutes < 0 ? -minutes : minutes;
    return fmt::format("{}{:02}{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

} // namespace

std::string local_time_text(std::chrono::system_clock::time_point at) {
    const std::time_t t = seconds_since_epoch(at);
    std::string text;
    auto local = parts_of(t, Zone::Local);
    auto utc = parts_of(t, Zone::Utc);
    if (local && utc) {
        text = formatted(t, Zone::Local, "%Y-%m-%d %H:%M:%S");
        if (!text.empty()) text += " " + utc_offset_text(*local, *utc);
    }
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
