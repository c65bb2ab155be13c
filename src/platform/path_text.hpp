#pragma once
// The one pair of conversions between the core's text (UTF-8) and file system paths. On Linux a
// path is its bytes; on Windows a path is UTF-16, and std::filesystem would read a std::string in
// the C runtime's code page (so "Jörg" would become "JÃ¶rg"), which is why the core never builds a
// path from text, nor text from a path, any other way.
//
// Below them, the text a Java program is handed: Java's launcher on Windows reads its command line
// and its argument file in the system's ANSI code page, not in UTF-8, so what it is given must be
// written in that code page and every path in it must be one the code page can spell.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

// The path named by UTF-8 `text`; on Windows an ill-formed sequence becomes U+FFFD. Any thread.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text; on Windows an unpaired surrogate becomes U+FFFD. On Linux the bytes as
// they are (a name need not be UTF-8 there). Any thread.
[[nodiscard]] std::string path_to_utf8(const std::filesystem::path& path);

// ---- What a Java program reads ----------------------------------------------------------------

enum class JavaSystem { Posix, Windows };

[[nodiscard]] constexpr JavaSystem this_java_system() {
#ifdef _WIN32
    return JavaSystem::Windows;
#else
    return JavaSystem::Posix;
#endif
}

enum class JavaText {
    Bytes,          // the text's own bytes (POSIX: paths are bytes, Java decodes them by its locale)
    SystemCodePage, // the system's ANSI code page (Windows: the launcher's narrow command line)
};

// How one Java is handed its arguments. Every start of a Java (the game's start scripts, the Forge
// installer's run) takes this one decision.
struct JavaArgumentForm {
    // An argument file "@file" (Java 9 and later); Java 8 and older take a leading "@file" for the
    // name of the main class, so they get every argument on their command line.
    bool argument_file = true;
    JavaText text = JavaText::Bytes;
    friend bool operator==(const JavaArgumentForm&, const JavaArgumentForm&) = default;
};

// The form for a Java of `major` on `system`. Any thread.
[[nodiscard]] JavaArgumentForm java_argument_form(std::uint32_t major, JavaSystem system = this_java_system());

// The system's ANSI code page (GetACP) on Windows; 0 elsewhere, where text is not recoded.
[[nodiscard]] std::uint32_t system_code_page();

// UTF-8 `text` in the system's ANSI code page, or nothing when some character has no exact form
// there (best-fit replacements such as "ö" for a look-alike do not count). Elsewhere the text as it
// is. Any thread.
[[nodiscard]] std::optional<std::string> code_page_text(std::string_view text);

// The path with each name Windows keeps an 8.3 short name for in that form (GetShortPathNameW);
// unchanged where the path does not exist, on volumes without short names, and on Linux.
[[nodiscard]] std::filesystem::path short_path(const std::filesystem::path& path);

// The text by which a Java of `form`, started in `work_dir`, finds `path`: the path's own text where
// the form can spell it, else its short form, else (with a `work_dir`) the path relative to
// `work_dir`. Fails, naming the folder that holds the character and what the user can do, when none
// of them can be spelt.
[[nodiscard]] std::expected<std::string, std::string> java_readable_path(const JavaArgumentForm& form,
                                                                        const std::filesystem::path& path,
                                                                        const std::filesystem::path& work_dir = {});

// `args` as a Java of `form` started in `work_dir` can read them: each argument that the form cannot
// spell has every occurrence of `folder`'s text (the launcher's data folder, which every path of a
// launch lies in) replaced by java_readable_path of it. Fails as java_readable_path does, or naming
// the argument when a character outside `folder` cannot be spelt.
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
java_readable_arguments(const JavaArgumentForm& form, std::vector<std::string> args, const std::filesystem::path& folder,
                        const std::filesystem::path& work_dir);

} // namespace tolvex::platform
