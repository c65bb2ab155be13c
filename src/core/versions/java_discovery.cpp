#include "core/versions/java_discovery.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/json.hpp"
#include "core/common/names.hpp"
#include "core/common/settings.hpp"
#include "platform/path_text.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <chrono>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tolvex::versions {
namespace fs = std::filesystem;

namespace {

// How long one `java -version` may take. A hung probe would otherwise hang every launch.
constexpr std::chrono::seconds ProbeTimeout{20};

// An unsigned 32-bit decimal number: an optional "+", then digits only, at least one, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The number a version's first part starts with: an optional "+", then its leading digits, so that
// the early-access and build forms ("26-ea", "21+35") read as their release does.
std::optional<std::uint32_t> leading_major(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    return parse_u32(part.substr(0, part.find_first_not_of("0123456789")));
}

// Lines split at line feeds, a carriage return before the feed removed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// A component joined as one folder name: not empty, ".", "..", and no separator or drive colon.
bool joinable_component(std::string_view component) {
    return common::is_plain_name(component) && component.find(':') == std::string_view::npos;
}

struct PlatformTable {
    char sep;
    std::string_view program;                  // bin/<program>
    std::string_view platform_folders[2];      // under the official runtime folder, step 1
    std::string_view listed_platform_folder;   // step 2
    std::vector<std::string_view> vendor_dirs; // step 4
};

const PlatformTable& table_for(JavaPlatform platform) {
    static const PlatformTable Windows{
        .sep = '\\',
        .program = "javaw.exe",
        .platform_folders = {"windows-x64", "windows-x86"},
        .listed_platform_folder = "windows-x64",
        .vendor_dirs = {"C:\\Program Files\\Java", "C:\\Program Files\\Eclipse Adoptium", "C:\\Program Files\\Microsoft",
                        "C:\\Program Files\\Eclipse Foundation", "C:\\Program Files\\Amazon Corretto",
                        "C:\\Program Files\\Zulu", "C:\\Program Files\\Common Files\\Oracle\\Java\\javapath"}};
    // The same logic with this system's places: the official launcher's runtimes for "linux" (and
    // the 32-bit "linux-i386"), then the distribution's JVM folder.
    static const PlatformTable Linux{.sep = '/',
                                     .program = "java",
                                     .platform_folders = {"linux", "linux-i386"},
                                     .listed_platform_folder = "linux",
                                     .vendor_dirs = {"/usr/lib/jvm"}};
    return platform == JavaPlatform::Windows ? Windows : Linux;
}

// The parent of a path given as text, or nothing at a root.
std::optional<std::string> text_parent(std::string path, char sep) {
    while (path.size() > 1 && (path.back() == sep || path.back() == '/')) path.pop_back();
    auto cut = path.find_last_of(sep == '\\' ? "\\/" : "/");
    if (cut == std::string::npos) return std::nullopt;
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

// The official launcher's runtime folder.
std::optional<std::string> official_runtime_dir(JavaPlatform platform, const JavaSearchEnv& env) {
    if (platform == JavaPlatform::Windows) {
        std::optional<std::string> parent;
        if (env.roaming_dir) parent = text_parent(*env.roaming_dir, '\\');
        return parent.value_or("C:\\Users") + "\\Roaming\\.minecraft\\runtime";
    }
    if (!env.home_dir) return std::nullopt;
    return *env.home_dir + "/.minecraft/runtime";
}

} // namespace

std::uint32_t required_java_major(const std::optional<JavaVersionSpec>& spec) {
    return spec ? spec->majorVersion : 8;
}

std::string java_runtime_component(const std::optional<JavaVersionSpec>& spec, std::uint32_t required_major) {
    if (!spec) return "jre-legacy";
    if (spec->component) return *spec->component;
    return required_major >= 21 ? "java-runtime-delta" : "java-runtime-gamma";
}

std::uint32_t parse_java_major(std::string_view stderr_text) {
    for (std::string_view line : split_lines(stderr_text)) {
        if (line.find("version") == std::string_view::npos) continue;
        auto q1 = line.find('"');
        if (q1 == std::string_view::npos) continue;
        std::string_view rest = line.substr(q1 + 1);
        std::string_view version = rest.substr(0, rest.find('"'));
        if (version.size() >= 2 && version.starts_with("1.")) {
            std::string_view minor = version.substr(2);
            minor = minor.substr(0, minor.find('.'));
            return parse_u32(minor).value_or(8);
        }
        return leading_major(version.substr(0, version.find('.'))).value_or(17);
    }
    return 17;
}

namespace {

// What identifies one build of a program on disk: a replaced or rewritten file differs in one of them.
struct ProgramStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const ProgramStamp&) const = default;
};

std::optional<ProgramStamp> stamp_of(const fs::path& program) {
#ifdef _WIN32
    // Windows has no device and inode numbers here; size and the write time (100 ns steps) stand.
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(program, ec)) || ec) return std::nullopt;
    const auto size = fs::file_size(program, ec);
    if (ec) return std::nullopt;
    const auto written = fs::last_write_time(program, ec);
    if (ec) return std::nullopt;
    return ProgramStamp{0, 0, static_cast<std::uint64_t>(size),
                        std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count()};
#else
    struct stat st{};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ProgramStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
#endif
}

struct KnownJava {
    ProgramStamp stamp;
    std::uint32_t major = 17;
};

// The versions already read, by program path, for this process and (in "java-versions.json" of the
// data folder) for the next ones, so that a launch starts no Java just to learn its version again.
class ProbeCache {
public:
    std::optional<std::uint32_t> find(const std::string& path, const ProgramStamp& stamp) {
        std::lock_guard lock(m_mutex);
        load_locked();
        auto it = m_known.find(path);
        if (it == m_known.end() || !(it->second.stamp == stamp)) return std::nullopt;
        return it->second.major;
    }
    void remember(const std::string& path, const ProgramStamp& stamp, std::uint32_t major) {
        std::lock_guard lock(m_mutex);
        load_locked();
        m_known[path] = {stamp, major};
        json::Ordered doc = json::Ordered::object();
        for (const auto& [p, k] : m_known)
            doc[p] = {{"device", k.stamp.device}, {"inode", k.stamp.inode}, {"size", k.stamp.size},
                      {"mtime_ns", k.stamp.mtime_ns}, {"major", k.major}};
        std::error_code ec;
        fs::create_directories(file().parent_path(), ec);
        (void)common::write_file_atomic(file(), json::write_compact(doc)); // a cache: losing it costs a probe
    }
    void forget_in_process() {
        std::lock_guard lock(m_mutex);
        m_known.clear();
        m_loaded_from.clear();
    }

private:
    static fs::path file() { return common::app_data_dir() / "java-versions.json"; }
    // Reads the file once per data folder (tests switch folders within one process).
    void load_locked() {
        const fs::path f = file();
        if (m_loaded_from == f) return;
        m_loaded_from = f;
        m_known.clear();
        auto text = common::read_file(f);
        if (!text) return;
        auto doc = json::parse(*text);
        if (!doc || !doc->is_object()) return;
        for (const auto& [p, v] : doc->items()) {
            if (!v.is_object()) continue;
            auto num = [&](const char* key) -> std::optional<std::uint64_t> {
                auto it = v.find(key);
                if (it == v.end() || !it->is_number_integer()) return std::nullopt;
                return it->get<std::uint64_t>();
            };
            auto device = num("device"), inode = num("inode"), size = num("size"), mtime = num("mtime_ns"),
                 major = num("major");
            if (!device || !inode || !size || !mtime || !major || *major > 0xFFFFFFFFull) continue;
            m_known[p] = {{*device, *inode, *size, static_cast<std::int64_t>(*mtime)}, static_cast<std::uint32_t>(*major)};
        }
    }

    std::mutex m_mutex;
    std::map<std::string, KnownJava> m_known;
    fs::path m_loaded_from;
};

ProbeCache& probe_cache() {
    static ProbeCache cache;
    return cache;
}

// The `release` file of a Java home, read through the bounded reader (regular files only, never
// blocking on a FIFO) and only while it is small (a real one is about 1 KiB).
std::optional<std::string> read_release_file(const fs::path& path) {
    constexpr std::uint64_t Cap = 64 * 1024;
    auto text = common::read_foreign_file(path, Cap);
    if (!text) return std::nullopt;
    return std::move(*text);
}

} // namespace

namespace {

// The value of a `release` file's KEY="value" line (quotes and trailing blanks taken off), or
// nothing when there is no such line.
std::optional<std::string_view> release_value(std::string_view release_text, std::string_view key) {
    for (std::string_view line : split_lines(release_text)) {
        if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") continue;
        std::string_view value = line.substr(key.size() + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// The `release` file of the program's home. The home is the folder above bin/, found from the
// program itself: /usr/bin/java is a chain of links into the real home.
std::optional<std::string> release_of(const fs::path& program) {
    std::error_code ec;
    const fs::path real = fs::canonical(program, ec);
    if (ec || !real.has_parent_path() || real.parent_path().filename() != "bin") return std::nullopt;
    return read_release_file(real.parent_path().parent_path() / "release");
}

} // namespace

std::optional<std::uint32_t> parse_release_major(std::string_view release_text) {
    auto value = release_value(release_text, "JAVA_VERSION");
    if (!value) return std::nullopt;
    // "1.8.0_392" names 8; "17.0.9", "21" and "22-ea" name their first number.
    if (value->starts_with("1.")) value->remove_prefix(2);
    auto major = parse_u32(value->substr(0, value->find_first_not_of("0123456789")));
    if (!major || *major == 0) return std::nullopt;
    return major;
}

std::optional<std::uint32_t> java_major_from_release(const fs::path& program) {
    auto text = release_of(program);
    if (!text) return std::nullopt;
    return parse_release_major(*text);
}

JavaBits parse_release_bits(std::string_view release_text) {
    auto value = release_value(release_text, "OS_ARCH");
    if (!value) return JavaBits::Unknown;
    for (std::string_view narrow : {"x86", "i386", "i486", "i586", "i686", "arm", "aarch32", "ppc", "sparc"})
        if (*value == narrow) return JavaBits::Bits32;
    for (std::string_view wide : {"amd64", "x86_64", "x64", "aarch64", "arm64", "ppc64", "ppc64le", "s390x", "riscv64",
                                  "sparcv9", "loongarch64"})
        if (*value == wide) return JavaBits::Bits64;
    return JavaBits::Unknown;
}

JavaBits executable_bits(std::string_view header) {
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(header[at]); };
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(byte(at) | (byte(at + 1) << 8)); };
    // ELF: the class byte after the magic.
    if (header.size() >= 5 && header.starts_with("\x7f" "ELF")) {
        if (byte(4) == 1) return JavaBits::Bits32;
        if (byte(4) == 2) return JavaBits::Bits64;
        return JavaBits::Unknown;
    }
    // PE: "MZ", the offset of the "PE\0\0" signature at 0x3C, then the file header (20 bytes) and
    // the optional header, whose magic is 0x10B for PE32 and 0x20B for PE32+.
    if (header.size() >= 0x40 && header.starts_with("MZ")) {
        const std::uint64_t pe = u16(0x3C) | (static_cast<std::uint64_t>(u16(0x3E)) << 16);
        if (pe + 26 > header.size() || header.substr(pe, 4) != std::string_view("PE\0\0", 4)) return JavaBits::Unknown;
        const std::uint32_t magic = u16(pe + 24);
        if (magic == 0x10B) return JavaBits::Bits32;
        if (magic == 0x20B) return JavaBits::Bits64;
    }
    return JavaBits::Unknown;
}

JavaBits java_bits(const fs::path& program) {
    if (auto text = release_of(program))
        if (auto bits = parse_release_bits(*text); bits != JavaBits::Unknown) return bits;
    std::error_code ec;
    const fs::path real = fs::canonical(program, ec);
    if (ec) return JavaBits::Unknown;
    // The headers that tell the width lie within the first 4 KiB (a PE signature's offset is small).
    constexpr std::uint64_t HeaderBytes = 4096;
    auto file = common::ForeignFile::open(real, common::WholeFileCap);
    if (!file) return JavaBits::Unknown;
    std::string header;
    if (!file->read_chunks([&](std::string_view piece) { header.append(piece); }, 0, HeaderBytes))
        return JavaBits::Unknown;
    return executable_bits(header);
}

std::uint32_t java_major_version(const fs::path& program) {
    const auto stamp = stamp_of(program);
    const std::string key = platform::path_to_utf8(program);
    if (stamp)
        if (auto known = probe_cache().find(key, *stamp)) return *known;
    // A Java home says its version in its `release` file: reading it costs far less than starting
    // a Java. Only a home without one (or with one that does not read) is started.
    if (stamp)
        if (auto major = java_major_from_release(program)) return *major;
    auto run = platform::run_process(platform::path_to_utf8(program), {"-version"}, {.timeout = ProbeTimeout});
    if (!run) return 17; // not remembered: the next launch tries again
    const std::uint32_t major = parse_java_major(run->err);
    // Remembered only when the file did not change while it ran.
    if (stamp && stamp_of(program) == stamp) probe_cache().remember(key, *stamp, major);
    return major;
}

void forget_java_probes() { probe_cache().forget_in_process(); }

std::string java_console_twin(std::string_view path) {
    std::string out;
    constexpr std::string_view From = "javaw.exe";
    while (true) {
        auto at = path.find(From);
        if (at == std::string_view::npos) break;
        out.append(path.substr(0, at));
        out.append("java.exe");
        path.remove_prefix(at + From.size());
    }
    out.append(path);
    return out;
}

JavaSearchEnv machine_java_search_env() {
    JavaSearchEnv env;
    if (auto roaming = platform::roaming_app_data_dir()) env.roaming_dir = platform::path_to_utf8(*roaming);
    if (auto home = platform::home_dir()) env.home_dir = platform::path_to_utf8(*home);
    if (auto jh = platform::environment_variable("JAVA_HOME")) env.java_home = std::move(*jh);
    env.list = [](const std::string& folder) -> std::optional<std::vector<std::string>> {
        std::error_code ec;
        fs::directory_iterator it(platform::path_from_utf8(folder), ec);
        if (ec) return std::nullopt;
        std::vector<std::string> names;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            names.push_back(platform::path_to_utf8(it->path().filename()));
        }
        return names;
    };
    env.program_search = [] {
        // A PATH search for the program, in place of the Windows "where".
        std::vector<std::string> found;
        const auto path = platform::environment_variable("PATH");
        if (!path) return found;
        std::string_view rest(*path);
        while (true) {
            // The list's separator is the class path's: ';' on Windows, ':' elsewhere.
            auto colon = rest.find(platform::classpath_separator());
            std::string dir(rest.substr(0, colon));
            if (dir.empty()) dir = ".";
            std::string candidate = dir + "/" + std::string(platform::java_program_name());
            if (::access(platform::path_from_utf8(candidate).c_str(), X_OK) == 0) found.push_back(candidate);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return found;
    };
    return env;
}

JavaPlatform this_java_platform() {
#ifdef _WIN32
    return JavaPlatform::Windows;
#else
    return JavaPlatform::Linux;
#endif
}

void for_each_java_candidate(JavaPlatform platform, std::string_view component, const JavaSearchEnv& env,
                             const std::function<bool(const std::string&)>& visit) {
    const PlatformTable& t = table_for(platform);
    const std::string sep(1, t.sep);
    const std::string bin_program = "bin" + sep + std::string(t.program);
    auto join = [&](std::initializer_list<std::string_view> parts) {
        std::string out;
        for (auto p : parts) {
            if (!out.empty()) out += sep;
            out += p;
        }
        return out;
    };
    auto runtime = official_runtime_dir(platform, env);
    // 1. The official launcher's runtime of the component.
    if (runtime && joinable_component(component)) {
        for (auto folder : t.platform_folders)
            if (visit(join({*runtime, component, folder, component, bin_program}))) return;
    }
    // 2. Every runtime the official launcher keeps, in listing order.
    if (runtime && env.list) {
        if (auto entries = env.list(*runtime))
            for (const auto& e : *entries)
                if (visit(join({*runtime, e, t.listed_platform_folder, e, bin_program}))) return;
    }
    // 3. JAVA_HOME, joined as text.
    if (env.java_home && visit(*env.java_home + sep + bin_program)) return;
    // 4. The vendor folders, their sub-folders from the greatest name to the smallest.
    for (auto dir : t.vendor_dirs) {
        if (visit(join({dir, t.program}))) return;
        if (!env.list) continue;
        auto entries = env.list(std::string(dir));
        if (!entries) continue;
        std::sort(entries->begin(), entries->end(), std::greater<>());
        for (const auto& s : *entries)
            if (visit(join({dir, s, bin_program}))) return;
    }
    // 5. What the platform's program search finds.
    if (env.program_search)
        for (const auto& p : env.program_search())
            if (visit(p)) return;
}

JavaReader machine_java_reader() {
    return {.major = [](const fs::path& p) { return java_major_version(p); },
            .bits = [](const fs::path& p) { return java_bits(p); }};
}

JavaSurvey survey_java(const std::optional<JavaVersionSpec>& spec, JavaPlatform platform, const JavaSearchEnv& env,
                       const JavaReader& reader, JavaBits machine) {
    const std::uint32_t required = required_java_major(spec);
    const std::string component = java_runtime_component(spec, required);
    JavaSurvey survey;
    for_each_java_candidate(platform, component, env, [&](const std::string& candidate) {
        std::error_code ec;
        auto st = fs::status(platform::path_from_utf8(candidate), ec);
        if (ec || !fs::exists(st)) return false; // nothing there, or a broken link
        const fs::path twin = platform::path_from_utf8(java_console_twin(candidate));
        const std::uint32_t major = reader.major(twin);
        if (major < required) return false; // an older Java is never chosen
        FoundJava found{.program = platform::path_from_utf8(candidate), .major = major,
                        .bits = reader.bits ? reader.bits(twin) : JavaBits::Unknown};
        // Only a width known to be smaller than the machine's counts against a Java.
        const bool narrow = found.bits == JavaBits::Bits32 && machine == JavaBits::Bits64;
        if (major == required) {
            if (!narrow) {
                survey.exact = std::move(found);
                return true;
            }
            if (!survey.exact_narrow) survey.exact_narrow = std::move(found);
            return false;
        }
        auto& slot = narrow ? survey.newer_narrow : survey.newer;
        if (!slot || major < slot->major) slot = std::move(found);
        return false;
    });
    return survey;
}

JavaSurvey survey_java(const std::optional<JavaVersionSpec>& spec) {
    return survey_java(spec, this_java_platform(), machine_java_search_env(), machine_java_reader());
}

std::string java_not_found_message(std::uint32_t required) {
    return fmt::format("Java {} not found. Install it from {} or launch Minecraft once with the official launcher.",
                       required, common::settings().java_vendor_site);
}

Result<fs::path> find_java(const JavaSurvey& survey, std::uint32_t required) {
    if (survey.exact) return survey.exact->program;
    if (survey.newer && newer_java_stands_in(required)) return survey.newer->program;
    return fail(java_not_found_message(required));
}

Result<fs::path> find_java(const std::optional<JavaVersionSpec>& spec) {
    return find_java(survey_java(spec), required_java_major(spec));
}

} // namespace tolvex::versions
