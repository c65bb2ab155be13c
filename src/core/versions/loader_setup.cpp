/*
 * Merges a loader's libraries with its game's into one classpath that holds a single entry for
 * each key. The key is the Maven coordinate without its version, so two versions of one library
 * collide and the first one met stays.
 */
#include "core/versions/loader_setup.hpp"

#include <set>

namespace tolvex::versions {

std::string library_key(std::string_view name) {
    // group:artifact:version[:classifier]; the version is what two copies of one library differ in.
    const auto first = name.find(':');
    if (first == std::string_view::npos)
        return std::string(name);
    const auto second = name.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::string(name);
    std::string key(name.substr(0, second));
    const auto third = name.find(':', second + 1);
    // The classifier stays in the key: "g:a:1.0:natives" gives "g:a:natives", which does not
    // displace the plain jar's "g:a".
    if (third != std::string_view::npos) {
        key += ':';
        key += name.substr(third + 1);
    }
    return key;
}

std::vector<ClasspathEntry> merge_classpath(const std::vector<ClasspathEntry>& loader,
                                            const std::vector<ClasspathEntry>& game) {
    std::vector<ClasspathEntry> out;
    std::set<std::string> seen;
    for (const auto* list : {&loader, &game})
        for (const auto& entry : *list)
            if (seen.insert(library_key(entry.name)).second)
                out.push_back(entry);
    return out;
}

} // namespace tolvex::versions
