#include "core/versions/rules.hpp"

#include "platform/platform.hpp"

#include <regex>

namespace tolvex::versions {

namespace {

// The architecture names of the game's metadata ("x86" is a 32-bit Intel system).
constexpr std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm32";
#else
    return "unknown";
#endif
}

constexpr std::size_t LongestVersionPattern = 200;

bool version_matches(const std::string& pattern, const std::string& version) {
    if (pattern.size() > LongestVersionPattern) return false;
    // The pattern comes from the downloaded document; one the library refuses holds for nothing.
    try {
        return std::regex_search(version, std::regex(pattern, std::regex::ECMAScript));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

RuleSystem rule_system(std::string_view os_name) {
    return {.name = std::string(os_name), .arch = std::string(build_arch()), .version = platform::os_version()};
}

bool os_rule_matches(const OsRule& os, const RuleSystem& system) {
    if (os.name && *os.name != system.name) return false;
    if (os.arch && *os.arch != system.arch) return false;
    if (os.version && !version_matches(*os.version, system.version)) return false;
    return true;
}

bool library_applies(const std::optional<std::vector<Rule>>& rules, const RuleSystem& system) {
    if (!rules) return true;
    bool allowed = false;
    for (const Rule& rule : *rules) {
        bool concerns = !rule.os || os_rule_matches(*rule.os, system);
        if (concerns) allowed = rule.action == "allow";
    }
    return allowed;
}

bool library_applies(const std::optional<std::vector<Rule>>& rules, std::string_view os_name) {
    // A library without rules needs nothing of the system, so nothing is looked up for it.
    if (!rules) return true;
    return library_applies(rules, rule_system(os_name));
}

std::optional<std::string> natives_classifier(const Library& library, std::string_view os_name) {
    if (!library.natives) return std::nullopt;
    auto it = library.natives->find(std::string(os_name));
    if (it == library.natives->end()) return std::nullopt;
    std::string classifier = it->second;
    constexpr std::string_view Arch = "${arch}";
    const std::string bits = sizeof(void*) == 8 ? "64" : "32";
    for (auto at = classifier.find(Arch); at != std::string::npos; at = classifier.find(Arch, at + bits.size()))
        classifier.replace(at, Arch.size(), bits);
    return classifier;
}

} // namespace tolvex::versions
