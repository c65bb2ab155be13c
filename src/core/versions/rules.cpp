#include "core/versions/rules.hpp"

namespace tolvex::versions {

bool library_applies(const std::optional<std::vector<Rule>>& rules, std::string_view os_name) {
    if (!rules) return true;
    bool allowed = false;
    for (const Rule& rule : *rules) {
        bool concerns = !rule.os || !rule.os->name || *rule.os->name == os_name;
        if (concerns) allowed = rule.action == "allow";
    }
    return allowed;
}

std::optional<std::string> natives_classifier(const Library& library, std::string_view os_name) {
    if (!library.natives) return std::nullopt;
    auto it = library.natives->find(std::string(os_name));
    if (it == library.natives->end()) return std::nullopt;
    return it->second;
}

} // namespace tolvex::versions
