#pragma once
// Finding a Java runtime already on the machine: a fixed, per-platform list of candidate places,
// a version probe of each (`java -version`), and the rule that picks one. Also the two small rules
// the runtime download shares: the required major version and the runtime component for it.
#include "core/common/result.hpp"
#include "core/versions/version_json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::versions {

// majorVersion of the requirement, or 8 without one: the version files that name none (1.6 and its
// snapshots) are of the Java 8 era, and the vendor's launcher gives them its default runtime.
[[nodiscard]] std::uint32_t required_java_major(const std::optional<JavaVersionSpec>& spec);

// The requirement's component when it names one; without a requirement "jre-legacy" (Java 8);
// else "java-runtime-delta" from Java 21 on, else "java-runtime-gamma".
[[nodiscard]] std::string java_runtime_component(const std::optional<JavaVersionSpec>& spec,
                                                 std::uint32_t required_major);

// The major version in what `java -version` wrote to its standard error: the first line holding
// "version" and a double quote, the text in quotes, "1.x" read as x (8 when x is not a number),
// otherwise the leading digits of the part before the first "." ("26-ea" is 26; 17 when there are
// none); 17 when no line qualifies.
[[nodiscard]] std::uint32_t parse_java_major(std::string_view stderr_text);

// The major version a Java home's `release` file names in its JAVA_VERSION line ("1.8.0_392" is 8,
// "17.0.9" is 17), or nothing when there is no such line or it does not read. Pure.
[[nodiscard]] std::optional<std::uint32_t> parse_release_major(std::string_view release_text);
// The same for the home of `program` (the folder above its bin/, links resolved), or nothing when
// it has no readable `release` file. Blocking; any thread.
[[nodiscard]] std::optional<std::uint32_t> java_major_from_release(const std::filesystem::path& program);

// The width of a Java's addresses, which bounds the heap it can reserve: a 32-bit Java cannot take
// the default heap of a launch.
enum class JavaBits { Unknown, Bits32, Bits64 };

// The width a Java home's `release` file names in its OS_ARCH line ("x86", "i386", "i586", "i686",
// "arm" are 32-bit; "amd64", "x86_64", "aarch64" and the other 64-bit names are 64-bit). Pure.
[[nodiscard]] JavaBits parse_release_bits(std::string_view release_text);
// The width an executable's first bytes name: an ELF file's class, or a PE file's optional-header
// magic (PE32 or PE32+), as java.exe on Windows has. Unknown for anything else (a script). Pure.
[[nodiscard]] JavaBits executable_bits(std::string_view header);
// The width of `program`: its home's `release` file where it names one, else the program's own
// header (links resolved). Two small file reads, never a process. Blocking; any thread.
[[nodiscard]] JavaBits java_bits(const std::filesystem::path& program);
// The width of this build, and so of the machine it runs on, whose own Java is preferred.
[[nodiscard]] constexpr JavaBits machine_java_bits() {
    return sizeof(void*) >= 8 ? JavaBits::Bits64 : JavaBits::Bits32;
}

// The version named by the program's home's `release` file where it has one; otherwise runs
// `program -version` hidden, bounded by the probe time-out, and reads its standard error.
// A program that cannot start, or that does not end in time, counts as Java 17. A probed answer is
// remembered by path and by the file's identity and modification time, in the process and in
// "java-versions.json" of the data folder, so a program already probed is not started again until
// it changes. Blocking: a worker thread, never the GUI thread.
[[nodiscard]] std::uint32_t java_major_version(const std::filesystem::path& program);

// Drops what this process remembers of probed programs (the file in the data folder stays). Tests.
void forget_java_probes();

// The console twin of a program path: every "javaw.exe" replaced by "java.exe" (no change on
// platforms whose Java program has one name).
[[nodiscard]] std::string java_console_twin(std::string_view path);

// What the candidate list is built from; the real machine by default, a table in tests.
struct JavaSearchEnv {
    std::optional<std::string> roaming_dir; // Windows: the roaming application data folder
    std::optional<std::string> home_dir;    // Linux: the home folder
    std::optional<std::string> java_home;   // the value of JAVA_HOME
    // The entry names of a folder in listing order, or nothing when it cannot be listed.
    std::function<std::optional<std::vector<std::string>>(const std::string&)> list;
    // The programs the platform's search finds ("where javaw" on Windows, PATH for "java" here).
    std::function<std::vector<std::string>()> program_search;
};
[[nodiscard]] JavaSearchEnv machine_java_search_env();

enum class JavaPlatform { Windows, Linux };
[[nodiscard]] JavaPlatform this_java_platform();

// Calls `visit` with every candidate path, in search order, until it returns true. Lazily: a step
// (a folder listing, the program search) runs only when the candidates before it were passed over.
void for_each_java_candidate(JavaPlatform platform, std::string_view component, const JavaSearchEnv& env,
                             const std::function<bool(const std::string&)>& visit);

// One Java the search met: the program a launch starts (javaw.exe on Windows), its major version
// and its width, both read from its console twin.
struct FoundJava {
    std::filesystem::path program;
    std::uint32_t major = 0;
    JavaBits bits = JavaBits::Unknown;
};

// How a search reads a candidate (the console twin's path): its major version, and its width (an
// empty function: unknown, as for a program whose width nothing tells).
struct JavaReader {
    std::function<std::uint32_t(const std::filesystem::path&)> major;
    std::function<JavaBits(const std::filesystem::path&)> bits;
};
[[nodiscard]] JavaReader machine_java_reader();

// What one search found. A Java narrower than the machine (a 32-bit one on a 64-bit system) is kept
// apart: it cannot reserve a launch's usual heap, so it serves only when nothing else does.
struct JavaSurvey {
    std::optional<FoundJava> exact;        // the first of the required major, not narrower (ends the search)
    std::optional<FoundJava> exact_narrow; // the first of the required major that is narrower
    std::optional<FoundJava> newer;        // the nearest newer major, not narrower; the first met among equals
    std::optional<FoundJava> newer_narrow; // the same among the narrower ones
};

// Walks the candidates in search order until one of the required major that is not narrower than
// the machine is met; nothing exists at a candidate is passed over unread. The newer ones are
// compared by major, so the nearest newer one is kept, not the first or the newest.
[[nodiscard]] JavaSurvey survey_java(const std::optional<JavaVersionSpec>& spec, JavaPlatform platform,
                                     const JavaSearchEnv& env, const JavaReader& reader,
                                     JavaBits machine = machine_java_bits());
// The same on this machine. Blocking: a worker thread.
[[nodiscard]] JavaSurvey survey_java(const std::optional<JavaVersionSpec>& spec);

// Whether a newer Java may stand in for the required one when no exact match is found: not for
// Java 8, whose games (launchwrapper up to 1.12.2, the loaders of 1.13 to 1.16) do not start on
// Java 9 and later; the official runtime for them is downloaded instead.
[[nodiscard]] constexpr bool newer_java_stands_in(std::uint32_t required) { return required > 8; }

// The not-found message: "Java {} not found. Install it from {site} or launch Minecraft once with
// the official launcher.".
[[nodiscard]] std::string java_not_found_message(std::uint32_t required);

// The Java that suits the requirement without a download: the survey's exact match, else (where
// newer_java_stands_in holds) its nearest newer one of the machine's width; otherwise fails with
// java_not_found_message. Blocking: a worker thread.
[[nodiscard]] Result<std::filesystem::path> find_java(const std::optional<JavaVersionSpec>& spec);
[[nodiscard]] Result<std::filesystem::path> find_java(const JavaSurvey& survey, std::uint32_t required);

} // namespace tolvex::versions
