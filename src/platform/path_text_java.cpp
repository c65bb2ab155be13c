/*
 * Finds a spelling of paths and arguments that a Java program can take in when the system hands
 * text over in a code page. A path is tried in full, then in its short form, then relative to the
 * working folder, and the first that the code page can hold wins. Argument lists go through the
 * same search for one folder, which is replaced inside the arguments that need it. When nothing
 * fits, the caller gets a message for the user instead of a damaged path.
 */
#include "platform/path_text.hpp"

#include <fmt/format.h>

namespace tolvex::platform {
namespace fs = std::filesystem;
namespace {

bool readable(const JavaArgumentForm& form, std::string_view text) {
    return form.text == JavaText::Bytes || code_page_text(text).has_value();
}

// The first character of `text` (a whole UTF-8 sequence) that the code page cannot spell.
std::string unreadable_character(std::string_view text) {
    // Steps by whole UTF-8 sequences, since half of one would not convert on its own. In "Jő" the
    // lead byte 0x4A gives length 1, then 0xC5 gives 2.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t len = 1;
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead >= 0xF0) len = 4;
        else if (lead >= 0xE0) len = 3;
        else if (lead >= 0xC0) len = 2;
        const std::string_view one = text.substr(at, len);
        if (!code_page_text(one)) return std::string(one);
        at += len;
    }
    return {};
}

constexpr std::string_view WhatToDo =
    "Use a folder whose name has only characters of the system's language, or turn on \"Use Unicode UTF-8 for "
    "worldwide language support\" in Windows' region settings (Administrative, Change system locale).";

} // namespace

JavaArgumentForm java_argument_form(std::uint32_t major, JavaSystem system) {
    // Java takes argument files from version 9 on, so 8 gives false and 17 gives true.
    return {.argument_file = major >= 9,
            .text = system == JavaSystem::Windows ? JavaText::SystemCodePage : JavaText::Bytes};
}

std::expected<std::string, std::string> java_readable_path(const JavaArgumentForm& form, const fs::path& path,
                                                           const fs::path& work_dir) {
    const std::string text = path_to_utf8(path);
    if (readable(form, text)) return text;
    if (std::string shortened = path_to_utf8(short_path(path)); readable(form, shortened)) return shortened;
    if (!work_dir.empty()) {
        // Empty when no relative form exists, as between two drives, and must then not be
        // returned. The relative text holds only for a program started in `work_dir`.
        const fs::path relative = path.lexically_relative(work_dir);
        if (std::string rel = path_to_utf8(relative); !relative.empty() && readable(form, rel)) return rel;
    }
    // The outermost folder whose own name cannot be spelt is the one the user can do something about.
    fs::path folder;
    for (const auto& part : path) {
        // Appended before the test, so the failing folder itself is included: C:\Games\Jő\mods
        // stops at C:\Games\Jő.
        folder /= part;
        if (!readable(form, path_to_utf8(part))) break;
    }
    return std::unexpected(fmt::format("Java cannot be given the folder \"{}\": its name holds \"{}\", which the "
                                       "system's code page ({}) has no character for, and Windows keeps no short "
                                       "name for it. {}",
                                       path_to_utf8(folder), unreadable_character(path_to_utf8(folder)),
                                       system_code_page(), WhatToDo));
}

std::expected<std::vector<std::string>, std::string> java_readable_arguments(const JavaArgumentForm& form,
                                                                             std::vector<std::string> args,
                                                                             const fs::path& folder,
                                                                             const fs::path& work_dir) {
    if (form.text == JavaText::Bytes) return args;
    const std::string folder_text = path_to_utf8(folder);
    std::optional<std::string> carried;
    for (auto& arg : args) {
        if (readable(form, arg)) continue;
        // An empty folder text would be found at every position, so it is ruled out first.
        if (!folder_text.empty() && arg.find(folder_text) != std::string::npos) {
            // Worked out once, and only when an argument needs it, so an unspellable folder that
            // no argument names causes no failure.
            if (!carried) {
                auto readable_folder = java_readable_path(form, folder, work_dir);
                if (!readable_folder) return std::unexpected(readable_folder.error());
                carried = *readable_folder;
            }
            // One argument may name the folder several times, as a class path does. The search
            // resumes behind the inserted text, so a replacement is never itself replaced.
            for (auto at = arg.find(folder_text); at != std::string::npos; at = arg.find(folder_text, at + carried->size()))
                arg.replace(at, folder_text.size(), *carried);
            if (readable(form, arg)) continue;
        }
        return std::unexpected(fmt::format("Java cannot be given the argument \"{}\": it holds \"{}\", which the "
                                           "system's code page ({}) has no character for. {}",
                                           arg, unreadable_character(arg), system_code_page(), WhatToDo));
    }
    return args;
}

} // namespace tolvex::platform
