#pragma once
// Forge installer jars for tests: the stand-in installer's classes (support/standin_forge/
// StandinForgeInstaller.java, compiled by the build; see it for what each form accepts and
// refuses) with an install_profile.json and further entries beside them.
#include "core/common/zip.hpp"
#include "versions/mojang_fake.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::test {

// The compiled stand-in classes as a jar, or empty when the build had no javac.
inline std::filesystem::path standin_forge_classes() {
#ifdef TOLVEX_STANDIN_FORGE_JAR
    return TOLVEX_STANDIN_FORGE_JAR;
#else
    return {};
#endif
}

// An installer jar: the stand-in's classes and manifest, `install_profile` as install_profile.json
// and `entries` ("payload/…", "standin/exit-code", Forge's own jar of an old installer, …). Empty
// when the build had no javac.
inline std::string forge_installer_jar(std::string_view install_profile, const std::vector<ZipItem>& entries = {}) {
    const auto classes = standin_forge_classes();
    if (classes.empty()) return {};
    std::vector<ZipItem> items;
    auto walked = common::for_each_zip_entry(classes, [&](const common::ZipEntry& entry, const auto& read) {
        if (entry.is_directory) return true;
        auto bytes = read(common::WholeEntryCap);
        if (!bytes) return false;
        items.push_back({entry.name, std::move(*bytes)});
        return true;
    });
    if (!walked) return {};
    items.push_back({"install_profile.json", std::string(install_profile)});
    items.insert(items.end(), entries.begin(), entries.end());
    return make_stored_zip(items);
}

} // namespace tolvex::test
