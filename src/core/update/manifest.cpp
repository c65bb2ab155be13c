/*
 * Parses and orders semantic versions, checks an update manifest and picks the package to install
 * from it. A manifest body goes through read_manifest first, which guarantees a top-level address
 * and signature when there are no platforms; choose_package relies on that and reads both without
 * a check. The ordering likewise relies on what the version parser has let through. The functions
 * share no state, and failures come back as text.
 */
#include "core/update/manifest.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>

namespace tolvex::update {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A value too large for 64 bits gives nothing instead of wrapping: 18446744073709551615 is read,
// one more is refused.
std::optional<std::uint64_t> number(std::string_view s) {
    // Numeric parts have no leading zero ("0" itself is fine).
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return n;
}

// Yields at least one part, and keeps empty ones: "a..b" gives "a", "" and "b". The callers'
// checks refuse an empty part, which is how doubled or trailing dots are caught.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// The caller must have checked that these positions exist and hold digits. With the four digits
// used at most, the int cannot overflow.
int digits(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

} // namespace

Result<SemVer> parse_semver(std::string_view text) {
    auto bad = [&] { return fail(fmt::format("invalid semver `{}`", text)); };
    std::string_view rest = text;
    // The "+" part is cut off before a "-" is looked for, since it may hold dashes itself:
    // "1.0.0+a-b" is a release, not a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto part : split(rest.substr(plus + 1), '.'))
            if (!identifier_chars(part)) return bad();
        rest = rest.substr(0, plus);
    }
    SemVer v;
    // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-rc-1" has the
    // single identifier "rc-1".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto part : split(rest.substr(dash + 1), '.')) {
            // An all-digit identifier must also read as a number, so "01" and values beyond 64
            // bits are refused while "0a" passes. The comparison depends on this when it
            // dereferences the number.
            if (!identifier_chars(part) || (all_digits(part) && !number(part))) return bad();
            v.pre.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3) return bad();
    auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c) return bad();
    v.major = *a, v.minor = *b, v.patch = *c;
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // The comparison is between two bools, where true ranks above false: an empty list wins over a
    // filled one, and two empty lists are equal.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty(); // a release ranks higher
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        // Dereferencing is valid for versions made by parse_semver; one filled in by hand must
        // keep the same rule. Compared as numbers, 9 ranks below 10, which a text comparison would
        // reverse.
        if (an && bn) c = *number(a.pre[i]) <=> *number(b.pre[i]);
        else if (an != bn) c = an ? std::strong_ordering::less : std::strong_ordering::greater;
        else c = a.pre[i] <=> b.pre[i];
        if (c != 0) return c;
    }
    // Reached when all shared identifiers are equal, so "alpha" ranks below "alpha.1".
    return a.pre.size() <=> b.pre.size();
}

Status check_rfc3339(std::string_view s) {
    // date "T" time, then fractional seconds, then "Z" or a numeric offset.
    auto at_digits = [&](std::size_t at, std::size_t n) { return s.size() >= at + n && all_digits(s.substr(at, n)); };
    // The length test guards every fixed index up to 18 used from here on, so it has to come
    // before the first separator is read.
    if (!at_digits(0, 4) || s.size() < 19 || s[4] != '-' || !at_digits(5, 2) || s[7] != '-' || !at_digits(8, 2))
        return fail("premature end of input or invalid date");
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return fail("invalid date-time separator");
    if (!at_digits(11, 2) || s[13] != ':' || !at_digits(14, 2) || s[16] != ':' || !at_digits(17, 2))
        return fail("invalid time");
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return fail("input is out of range: month");
    // The leap rule gives February 29 days in 2024 and 2000 but 28 in 1900. The month was checked
    // just before, which keeps the table index in range.
    if (day < 1 || day > Days[month - 1] + (month == 2 && leap ? 1 : 0)) return fail("input is out of range: day");
    // Second 60 is let through for leap seconds, at any hour and minute.
    if (digits(s, 11, 2) > 23 || digits(s, 14, 2) > 59 || digits(s, 17, 2) > 60) return fail("input is out of range: time");
    // Nineteen is the length of "2026-12-16T02:00:00", so this is the first position after the
    // seconds.
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return fail("invalid fractional seconds");
    }
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) ++at;
    else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        // An offset takes six characters, as in "+01:00". The length is tested before the colon at
        // the fourth of them is read.
        if (!at_digits(at + 1, 2) || s.size() < at + 6 || s[at + 3] != ':' || !at_digits(at + 4, 2))
            return fail("invalid time zone offset");
        if (digits(s, at + 1, 2) > 23 || digits(s, at + 4, 2) > 59) return fail("input is out of range: offset");
        at += 6;
    } else {
        return fail("missing time zone offset");
    }
    if (at != s.size()) return fail("trailing input");
    return ok();
}

Result<Manifest> read_manifest(std::string_view body) {
    auto manifest = json::read_document<Manifest>(body);
    if (!manifest) return fail(manifest.error());
    if (manifest->pub_date)
        if (auto date = check_rfc3339(*manifest->pub_date); !date)
            return fail("invalid value for `pub_date`: " + date.error());
    // The mere presence of "platforms" lifts the demand for the top-level pair, even when the
    // object is empty.
    if (!manifest->platforms) {
        if (!manifest->url) return fail("the `url` field was not set on the updater response");
        if (!manifest->signature) return fail("the `signature` field was not set on the updater response");
    }
    return manifest;
}

// Expects a manifest that read_manifest accepted. Targets are tried in the caller's order, and an
// entry lacking its address or signature is passed over for the next target. Once "platforms" is
// present, the top-level pair is not used as a fallback.
Result<Package> choose_package(const Manifest& manifest, std::span<const std::string> targets) {
    if (!manifest.platforms) return Package{.target = "", .url = *manifest.url, .signature = *manifest.signature};
    for (const auto& target : targets) {
        auto it = manifest.platforms->find(target);
        if (it != manifest.platforms->end() && it->second.url && it->second.signature)
            return Package{.target = target, .url = *it->second.url, .signature = *it->second.signature};
    }
    std::vector<std::string> quoted;
    for (const auto& t : targets) quoted.push_back(fmt::format("\"{}\"", t));
    return fail(fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object",
                            fmt::join(quoted, ", ")));
}

std::vector<std::string> windows_targets(InstallerKind kind) {
    // The name with the installer kind comes first, so a package of the same kind is preferred
    // over the general one.
    return {kind == InstallerKind::Msi ? "windows-x86_64-msi" : "windows-x86_64-nsis", "windows-x86_64"};
}

std::vector<std::string> build_targets() {
#ifdef _WIN32
    // This build is packaged by the NSIS installer.
    return windows_targets(InstallerKind::Nsis);
#else
    return {"linux-x86_64"};
#endif
}

} // namespace tolvex::update
