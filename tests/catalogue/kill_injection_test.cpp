// Fault injection: the real tolvex-invoke program toggles mods and installs them from the loopback
// catalogue, and is killed with SIGKILL at random moments. After every kill each metadata file
// still reads whole and every jar is whole; once the folders have been written again, every mod
// has exactly one record, in the folder that holds its file, and every finished install is recorded.
#include "catalogue/fake_catalogue.hpp"
#include "core/catalogue/catalogue.hpp"
#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/launch/mod_sync.hpp"
#include "core/library/library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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
using test::FakeProject;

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

// Updates of installed mods (cmd_download_mod_exact to another version, so another file name)
// killed at random moments, for mods recorded in the enabled folder and in the disabled one: after
// every kill each jar is whole and recorded beside it, no mod is lost, and the game gets exactly
// one jar of each enabled mod. An update left to finish afterwards leaves one jar of its mod.
TEST_F(KillInjectionTest, KilledUpdatesLeaveOneJarOfEachModForTheGame) {
    constexpr int Mods = 6;     // U0 .. U5; U4 and U5 are disabled
    constexpr int Versions = 3; // a, b, c, each with its own file name
    auto version_id = [](int i, int v) { return fmt::format("u{}-{}", i, char('a' + v)); };
    std::map<std::string, std::string> bodies;
    std::vector<FakeProject> projects;
    for (int i = 0; i < Mods; ++i) {
        FakeProject p{.id = fmt::format("U{}", i)};
        for (int v = 0; v < Versions; ++v)
            p.versions.push_back({.id = version_id(i, v), .version_number = fmt::format("{}.0", v + 1)});
        for (const auto& v : p.versions) {
            const std::string name = FakeCatalogue::default_filename(p, v);
            bodies[name] = FakeCatalogue::file_body(name);
        }
        projects.push_back(p);
        cat.add(p);
    }
    auto folder_of = [&](int i) { return i < 4 ? on : off; };
    auto jar_of = [&](int i, int v) { return FakeCatalogue::default_filename(projects[i], projects[i].versions[v]); };
    std::vector<library::DownloadedMod> initial_on, initial_off;
    for (int i = 0; i < Mods; ++i) {
        test::write_file(folder_of(i) / jar_of(i, 0), bodies[jar_of(i, 0)]);
        (i < 4 ? initial_on : initial_off)
            .push_back({.filename = jar_of(i, 0), .project_id = projects[i].id, .title = "U", .loader = "fabric"});
    }
    ASSERT_TRUE(library::write_modrinth_metadata(on, initial_on));
    ASSERT_TRUE(library::write_modrinth_metadata(off, initial_off));

    // The jars of mod `i` in a folder.
    auto jars_of = [&](const fs::path& folder, int i) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".jar") && name.starts_with(projects[i].id + "-")) names.push_back(name);
        }
        return names;
    };
    auto check = [&] {
        expect_whole_jars(bodies);
        auto records = read_whole();
        for (int i = 0; i < Mods; ++i) {
            SCOPED_TRACE(projects[i].id);
            const auto here = jars_of(folder_of(i), i);
            EXPECT_FALSE(here.empty()) << "the mod was lost";
            EXPECT_TRUE(jars_of(i < 4 ? off : on, i).empty());
            for (const auto& name : here) {
                const auto& list = records[folder_of(i)];
                EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const auto& r) {
                    return r.filename == name && r.project_id == projects[i].id;
                })) << name << " has no record beside it";
            }
        }
        // What the game gets: one jar of each enabled mod, none of the disabled ones.
        ASSERT_TRUE(launch::sync_enabled_mods({.version_id = V, .loader = "fabric", .companion_mod_enabled = false}));
        for (int i = 0; i < Mods; ++i) {
            SCOPED_TRACE(projects[i].id);
            EXPECT_EQ(jars_of(common::minecraft_dir() / "mods", i).size(), i < 4 ? 1u : 0u);
        }
    };

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    int killed = 0;
    std::optional<std::chrono::microseconds> usual;
    for (int run = 0; run < Runs; ++run) {
        const int i = static_cast<int>(random() % Mods);
        const int v = static_cast<int>(random() % Versions);
        const std::string args =
            fmt::format(R"({{"versionId":"{}","mcVersionId":"{}","moduleId":null,"layerId":null,"projectId":"{}","loader":"fabric"}})",
                        version_id(i, v), V, projects[i].id);
        SCOPED_TRACE(fmt::format("run {}: {}", run, args));
        const auto started = std::chrono::steady_clock::now();
        Child child = start_invoke("cmd_download_mod_exact", args);
        ASSERT_GT(child.pid, 0);
        int status = 0;
        if (usual) {
            // Between half of the usual time and a little past its end: some runs finish.
            const auto u = usual->count();
            std::this_thread::sleep_for(std::chrono::microseconds(u / 2 + static_cast<long>(random() % (u * 6 / 10 + 1))));
            ::kill(child.pid, SIGKILL);
            ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        } else {
            ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
            usual = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        }
        if (WIFSIGNALED(status)) ++killed;
        check();
        if (HasFatalFailure() || HasFailure()) break;
    }
    EXPECT_GT(killed, 0);

    // The next update of each mod finishes what a killed one left: one jar, one record.
    for (int i = 0; i < Mods; ++i) {
        SCOPED_TRACE(projects[i].id);
        auto r = download_mod_exact(version_id(i, 2), V, std::nullopt, std::nullopt, projects[i].id, "fabric");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(jars_of(folder_of(i), i), std::vector<std::string>{jar_of(i, 2)});
        const auto list = library::read_modrinth_metadata(folder_of(i));
        EXPECT_EQ(std::count_if(list.begin(), list.end(), [&](const auto& m) { return m.project_id == projects[i].id; }), 1);
    }
    check();
}

} // namespace
} // namespace tolvex::catalogue
