// Fault injection: the real tolvex-invoke program toggles mods and installs them from the loopback
// catalogue, and is killed with SIGKILL at random moments. After every kill each metadata file
// still reads whole and every jar is whole; once the folders have been written again, every mod
// has exactly one record, in the folder that holds its file, and every finished install is recorded.
#include "catalogue/fake_catalogue.hpp"
#include "core/catalogue/catalogue.hpp"
#include "core/common/files.hpp"
#include "core/library/library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvex::catalogue {
namespace {

namespace fs = std::filesystem;
using test::FakeCatalogue;

constexpr const char* V = "1.20.1";
constexpr int Toggled = 6;   // m0.jar .. m5.jar, recorded as projects t0 .. t5
constexpr int Projects = 12; // P0 .. P11 in the catalogue
constexpr int Runs = 60;     // children started; most are killed part-way

struct Child {
    pid_t pid = -1;
};

// Starts tolvex-invoke with its output thrown away; it inherits the sandbox's environment.
Child start_invoke(const std::string& name, const std::string& json) {
    const std::string program = std::string(TOLVEX_BINARY_DIR) + "/src/tolvex-invoke";
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            ::dup2(::fileno(null), STDOUT_FILENO);
            ::dup2(::fileno(null), STDERR_FILENO);
        }
        ::execl(program.c_str(), program.c_str(), name.c_str(), json.c_str(), nullptr);
        ::_exit(127);
    }
    return c;
}

class KillInjectionTest : public test::SandboxTest {
protected:
    FakeCatalogue cat{sandbox};
    fs::path on = library::mods_dir(V);
    fs::path off = library::mods_disabled_dir(V);

    static std::string jar_name(int i) { return fmt::format("m{}.jar", i); }
    static std::string toggled_body(int i) { return fmt::format("jar bytes of toggled mod {}", i); }

    // Every metadata file reads whole; returns the records by folder.
    std::map<fs::path, std::vector<library::DownloadedMod>> read_whole() {
        std::map<fs::path, std::vector<library::DownloadedMod>> out;
        for (const auto& folder : {on, off}) {
            auto text = common::read_file(folder / library::MetadataFileName);
            if (!text) continue;
            auto records = library::parse_modrinth_metadata(*text);
            EXPECT_TRUE(records) << "torn metadata in " << folder << ": " << *text;
            if (records) out[folder] = std::move(*records);
        }
        return out;
    }

    // Every jar in the two folders holds the bytes it was made or served with.
    void expect_whole_jars(const std::map<std::string, std::string>& bodies) {
        for (const auto& folder : {on, off}) {
            std::error_code ec;
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (!name.ends_with(".jar")) continue;
                auto body = bodies.find(name);
                ASSERT_NE(body, bodies.end()) << "unknown jar " << name;
                EXPECT_EQ(test::read_file(it->path()), body->second) << "torn jar " << it->path();
            }
        }
    }
};

TEST_F(KillInjectionTest, KilledTogglesAndInstallsLeaveNoTornFileAndNoDuplicateOrLostRecord) {
    std::map<std::string, std::string> bodies;
    std::vector<library::DownloadedMod> initial;
    for (int i = 0; i < Toggled; ++i) {
        test::write_file(on / jar_name(i), toggled_body(i));
        bodies[jar_name(i)] = toggled_body(i);
        initial.push_back({.filename = jar_name(i), .project_id = fmt::format("t{}", i), .title = "T", .loader = "fabric"});
    }
    test::write_file(on / "settle.jar", "settle");
    bodies["settle.jar"] = "settle";
    initial.push_back({.filename = "settle.jar", .project_id = "settle", .title = "S", .loader = "fabric"});
    ASSERT_TRUE(library::write_modrinth_metadata(on, initial));
    cat.add(FakeCatalogue::mod(std::string(FabricApiProjectId)));
    bodies[FakeCatalogue::default_filename(FakeCatalogue::mod(std::string(FabricApiProjectId)),
                                           FakeCatalogue::mod(std::string(FabricApiProjectId)).versions[0])] = "";
    for (int i = 0; i < Projects; ++i) {
        auto p = FakeCatalogue::mod(fmt::format("P{}", i));
        bodies[FakeCatalogue::default_filename(p, p.versions[0])] = "";
        cat.add(p);
    }
    for (auto& [name, body] : bodies)
        if (body.empty()) body = FakeCatalogue::file_body(name);

    // Writes of both folders, left to finish (a record whose file left a folder goes there), then
    // every mod has one record, in the folder that holds its file.
    auto settle_and_check = [&] {
        ASSERT_TRUE(library::toggle_mod(V, "settle.jar", false, std::nullopt, std::nullopt));
        ASSERT_TRUE(library::toggle_mod(V, "settle.jar", true, std::nullopt, std::nullopt));
        auto records = read_whole();
        std::map<std::string, fs::path> recorded_in;
        for (const auto& [folder, list] : records) {
            for (const auto& r : list) {
                SCOPED_TRACE(r.filename);
                EXPECT_TRUE(recorded_in.emplace(r.filename, folder).second) << "recorded twice";
                EXPECT_TRUE(fs::exists(folder / r.filename)) << "record without its file in " << folder;
            }
        }
        for (int i = 0; i < Toggled; ++i) {
            SCOPED_TRACE(jar_name(i));
            const bool in_on = fs::exists(on / jar_name(i));
            const bool in_off = fs::exists(off / jar_name(i));
            EXPECT_NE(in_on, in_off) << "the jar must be in exactly one folder";
            auto it = recorded_in.find(jar_name(i));
            ASSERT_NE(it, recorded_in.end()) << "lost record";
            EXPECT_EQ(it->second, in_on ? on : off);
        }
    };

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    std::set<std::string> finished_installs;
    int killed = 0;
    // How long each kind of call takes when left alone, measured by its first run: most of it is
    // the program's start, so kills are aimed at the later part, where the files are written.
    std::map<int, std::chrono::microseconds> duration;
    for (int run = 0; run < Runs; ++run) {
        std::string name, args, project;
        const int kind = run < 3 ? run : static_cast<int>(random() % 3);
        switch (kind) {
        case 0: {
            int i = static_cast<int>(random() % Toggled);
            name = "cmd_toggle_mod";
            args = fmt::format(R"({{"versionId":"{}","filename":"{}","enabled":{},"moduleId":null,"layerId":null}})", V,
                               jar_name(i), random() % 2 ? "true" : "false");
            break;
        }
        case 1:
            project = fmt::format("P{}", random() % Projects);
            name = "cmd_download_mod_exact";
            args = fmt::format(R"({{"versionId":"v-{0}","mcVersionId":"{1}","moduleId":null,"layerId":null,"projectId":"{0}","loader":"fabric"}})",
                               project, V);
            break;
        default:
            project = fmt::format("P{}", random() % Projects);
            name = "cmd_download_mod";
            args = fmt::format(R"({{"projectId":"{0}","gameVersion":"{1}","loader":"fabric","mcVersionId":"{1}","moduleId":null,"layerId":null}})",
                               project, V);
            break;
        }
        SCOPED_TRACE(fmt::format("run {}: {} {}", run, name, args));
        const auto started = std::chrono::steady_clock::now();
        Child child = start_invoke(name, args);
        ASSERT_GT(child.pid, 0);
        int status = 0;
        if (auto known = duration.find(kind); known != duration.end()) {
            // Between half of the usual time and a little past its end: some runs finish.
            const auto usual = known->second.count();
            std::this_thread::sleep_for(std::chrono::microseconds(usual / 2 + static_cast<long>(random() % (usual * 6 / 10 + 1))));
            ::kill(child.pid, SIGKILL);
            ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        } else {
            ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
            duration[kind] = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        }
        if (WIFSIGNALED(status)) ++killed;
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !project.empty()) finished_installs.insert(project);
        read_whole();
        expect_whole_jars(bodies);
        settle_and_check();
        if (HasFatalFailure() || HasFailure()) break;
    }
    EXPECT_GT(killed, 0);

    auto records = read_whole();
    std::set<std::string> recorded_projects;
    for (const auto& [folder, list] : records)
        for (const auto& r : list) recorded_projects.insert(r.project_id);
    for (const auto& project : finished_installs) EXPECT_TRUE(recorded_projects.contains(project)) << project;
}

} // namespace
} // namespace tolvex::catalogue
