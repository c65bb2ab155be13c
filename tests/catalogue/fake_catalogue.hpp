/*
 * Turns small descriptions of projects, versions and files into HTTP replies that code under test
 * can fetch from a local server. The constructor points that code at the server through
 * environment variables, and add() then fills in missing defaults and registers the routes for a
 * project. The JSON builders are static and know no server address, so they write a placeholder
 * into file URLs, which is swapped for the real address before add()'s replies go out. answer()
 * and rate_limit() register fixed replies for tests that need an error or a hand-made body.
 */
#pragma once
// The mod catalogue on the loopback fake, shaped by the catalogue's public schema: projects,
// versions (with their "dependencies"), version lists filtered by the "loaders" and "game_versions"
// query, and the files, every reply carrying the extra keys real replies have. Each request is
// recorded raw (HttpFake). Header-only so the benchmark can use it too.
#include "core/common/json.hpp"
#include "core/common/sha1.hpp"
#include "support/http_fake.hpp"
#include "support/sandbox.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvex::test {

// Chooses the "sha1" entry that version_json writes for a file: the digest of its body, forty
// zeros, or no entry. The "sha512" entry is written in all three cases.
enum class Sha1 { Right, Wrong, Absent };

// The body is both what the file route sends and what "size" and the right digest are computed
// from, so the metadata follows the content.
struct FakeFile {
    std::string filename;
    std::string body;
    bool primary = true;
    Sha1 sha1 = Sha1::Right;
};

// Callers build these structs with designated initializers, which C++ accepts only in declaration
// order, so moving a member can stop them compiling.
struct FakeVersion {
    std::string id;
    std::vector<std::string> game_versions{"1.20.1"};
    std::vector<std::string> loaders{"fabric"};
    std::vector<std::string> requires_ids;   // "required" dependencies by project id
    json::Ordered extra_deps = json::Ordered::array(); // further raw dependency entries, put first
    std::vector<FakeFile> files;             // empty: one primary "<project>-<version>.jar"
    std::optional<std::string> date_published = "2024-05-01T10:00:00.000000Z";
    std::string version_number = "1.0.0";
};

struct FakeProject {
    std::string id;
    std::vector<FakeVersion> versions;
    std::string title;                          // empty: "Title <id>"
    std::optional<std::string> author = "someone";
    std::optional<std::string> icon_url = "https://cdn.example/icon.png";
};

class FakeCatalogue {
public:
    // Points the catalogue base at the fake ("<fake>/v2") and shortens download retry pauses.
    explicit FakeCatalogue(Sandbox& sandbox, int latency_ms = 0) : m_latency_ms(latency_ms) {
        // The member fake is constructed before this body runs, so base() can already ask it for
        // its URL.
        sandbox.set_env("TOLVEX_MODRINTH_API_BASE", base());
        sandbox.set_env("TOLVEX_RETRY_PAUSE_MS", "0");
    }

    HttpFake fake;

    [[nodiscard]] std::string base() const { return fake.url("/v2"); }
    // Files live outside "/v2", so count() and answer(), which add that prefix, do not reach them.
    // Count downloads with fake.count(file_path(name)).
    [[nodiscard]] static std::string file_path(const std::string& filename) { return "/files/" + filename; }

    // A project with one version "v-<id>" for fabric on 1.20.1 requiring `requires_ids`.
    static FakeProject mod(const std::string& id, std::vector<std::string> requires_ids = {},
                           std::vector<std::string> loaders = {"fabric"}) {
        // files stays empty here and is filled only inside add(), so the project returned to the
        // caller lists no file yet.
        FakeVersion v{.id = "v-" + id, .loaders = std::move(loaders), .requires_ids = std::move(requires_ids)};
        return FakeProject{.id = id, .versions = {v}};
    }

    // For mod("S") this gives "S-1.0.0-v-S.jar". The install tests build the same string on their
    // own, so both must change together.
    static std::string default_filename(const FakeProject& p, const FakeVersion& v) {
        return p.id + "-" + v.version_number + "-" + v.id + ".jar";
    }
    static std::string file_body(const std::string& filename) { return "jar bytes of " + filename; }

    // Serves the project, its version list, each version and each file.
    void add(FakeProject project) {
        // project is a by-value copy, so defaults set here never reach the caller's object. Code
        // that calls version_json itself has to fill in files first.
        if (project.title.empty()) project.title = "Title " + project.id;
        for (auto& v : project.versions) {
            // Because of this default, add() cannot serve a version with an empty file list; such
            // a reply has to go through answer(). It must also run before any JSON is built, since
            // the builders take files as they find it.
            if (v.files.empty()) {
                std::string name = default_filename(project, v);
                v.files.push_back({.filename = name, .body = file_body(name)});
            }
        }
        fake.serve(api("/project/" + project.id), json_route(project_json(project).dump()));
        for (const auto& v : project.versions) {
            fake.serve(api("/version/" + v.id), json_route(version_json(project, v).dump()));
            for (const auto& f : v.files)
                fake.serve(file_path(f.filename), Route{.body = f.body, .delay_ms = m_latency_ms});
        }
        // The handler runs after add() has returned, so it owns copies of the project, the delay
        // and the base URL instead of references to locals.
        auto copy = project;
        int latency = m_latency_ms;
        std::string base_url = fake.base_url();
        fake.handle(api("/project/" + project.id + "/version"),
                    [copy, latency, base_url](const httplib::Request& req, httplib::Response& res) {
                        if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
                        // Gives nullopt when the parameter is missing, which means no filtering on
                        // that key, and otherwise the strings of its JSON array.
                        auto wanted = [&](const char* key) -> std::optional<std::vector<std::string>> {
                            if (!req.has_param(key)) return std::nullopt;
                            auto v = json::parse(req.get_param_value(key));
                            // A value that is not a JSON array becomes an empty list, which
                            // matches no version. A badly encoded query therefore gets "[]" back,
                            // not the unfiltered list.
                            if (!v || !v->is_array()) return std::vector<std::string>{};
                            return v->get<std::vector<std::string>>();
                        };
                        auto loaders = wanted("loaders");
                        auto games = wanted("game_versions");
                        // One common entry is enough: a version for "fabric" and "quilt" passes a
                        // filter of ["quilt"].
                        auto any_in = [](const std::vector<std::string>& have, const std::vector<std::string>& want) {
                            for (const auto& w : want)
                                for (const auto& h : have)
                                    if (h == w) return true;
                            return false;
                        };
                        json::Ordered list = json::Ordered::array();
                        for (const auto& v : copy.versions) {
                            // A version must pass both filters when both are given. Those that
                            // pass keep the order in which the project lists them; nothing is
                            // sorted by date.
                            if (loaders && !any_in(v.loaders, *loaders)) continue;
                            if (games && !any_in(v.game_versions, *games)) continue;
                            list.push_back(version_json(copy, v));
                        }
                        res.set_content(with_base(list.dump(), base_url), "application/json");
                    });
    }

    // Answers `path` (under /v2) with this status, body and headers from now on.
    void answer(const std::string& api_path, int status, std::string body,
                std::map<std::string, std::string> headers = {}) {
        // Everything is captured by value because the handler outlives the arguments. The body
        // goes out as given, without the delay or the URL replacement, so a version object passed
        // here needs with_base first if its file URLs are to work.
        fake.handle(api(api_path), [=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            for (const auto& [k, v] : headers) res.set_header(k, v);
            res.set_content(body, "application/json");
        });
    }
    // The rate-limit answer of the catalogue.
    void rate_limit(const std::string& api_path) {
        answer(api_path, 429, R"({"error":"ratelimited","description":"You are being rate-limited."})",
               {{"X-Ratelimit-Limit", "300"}, {"X-Ratelimit-Remaining", "0"}, {"X-Ratelimit-Reset", "37"}});
    }

    [[nodiscard]] static std::string api(const std::string& path) { return "/v2" + path; }
    [[nodiscard]] int count(const std::string& api_path) const { return fake.count(api(api_path)); }

    // The version object as the catalogue writes it, extra keys included.
    static json::Ordered version_json(const FakeProject& p, const FakeVersion& v) {
        json::Ordered deps = json::Ordered::array();
        // Raw entries go in unchanged, so a test can supply other dependency types or odd shapes.
        // Order matters to the callers: the install walk's expected results depend on how
        // dependencies are listed.
        for (const auto& d : v.extra_deps) deps.push_back(d);
        // The null "version_id" makes each entry name a project only, leaving the choice of
        // version to the reader.
        for (const auto& id : v.requires_ids)
            deps.push_back({{"version_id", nullptr}, {"project_id", id}, {"file_name", nullptr},
                            {"dependency_type", "required"}});
        json::Ordered files = json::Ordered::array();
        for (const auto& f : v.files) {
            // This has the length of a SHA-512 digest but is not computed from the body, so code
            // that checked it would reject the files.
            json::Ordered hashes = {{"sha512", std::string(128, 'e')}};
            if (f.sha1 == Sha1::Right) hashes["sha1"] = common::sha1_hex(f.body);
            // Forty digits is the proper SHA-1 length, so the file fails on comparison and not on
            // format. The install test expects this value in the error text.
            if (f.sha1 == Sha1::Wrong) hashes["sha1"] = std::string(40, '0');
            files.push_back({{"hashes", hashes},
                             {"url", "URL_BASE" + file_path(f.filename)},
                             {"filename", f.filename},
                             {"primary", f.primary},
                             {"size", f.body.size()},
                             {"file_type", nullptr}});
        }
        json::Ordered out = {{"name", "Version " + v.version_number},
                             {"version_number", v.version_number},
                             {"changelog", "Fixes."},
                             {"dependencies", deps},
                             {"game_versions", v.game_versions},
                             {"version_type", "release"},
                             {"loaders", v.loaders},
                             {"featured", false},
                             {"status", "listed"},
                             {"requested_status", nullptr},
                             {"id", v.id},
                             {"project_id", p.id},
                             {"author_id", "AUTH0001"},
                             {"downloads", 1234},
                             {"changelog_url", nullptr},
                             {"environment", "client_and_server"},
                             {"files", files}};
        // Without a date the key is left out altogether, not written as null.
        if (v.date_published) out["date_published"] = *v.date_published;
        return out;
    }

    // "versions" is always empty, and the game versions and loaders are fixed, whatever p.versions
    // holds. Only the version replies reflect the described versions.
    static json::Ordered project_json(const FakeProject& p) {
        json::Ordered out = {{"slug", p.id + "-slug"},
                             {"title", p.title},
                             {"description", "About " + p.id},
                             {"categories", json::Ordered::array({"technology", "fabric"})},
                             {"client_side", "required"},
                             {"server_side", "optional"},
                             {"body", "# Long text"},
                             {"status", "approved"},
                             {"license", {{"id", "MIT"}, {"name", "MIT License"}, {"url", nullptr}}},
                             {"downloads", 5000},
                             {"followers", 12},
                             {"id", p.id},
                             {"team", "TEAM0001"},
                             {"gallery", json::Ordered::array()},
                             {"versions", json::Ordered::array()},
                             {"game_versions", json::Ordered::array({"1.20.1"})},
                             {"loaders", json::Ordered::array({"fabric"})}};
        if (p.author) out["author"] = *p.author;
        if (p.icon_url) out["icon_url"] = *p.icon_url;
        return out;
    }

    // File URLs point at the fake, whose address is only known once it runs.
    static std::string with_base(const std::string& body, const std::string& base_url) {
        // The result is built separately and the search runs over body alone, so inserted text is
        // never scanned again.
        std::string fixed;
        std::size_t pos = 0;
        for (;;) {
            auto at = body.find("URL_BASE", pos);
            if (at == std::string::npos) break;
            fixed.append(body, pos, at - pos);
            fixed += base_url;
            // Skips the eight characters of the placeholder. In "url":"URL_BASE/files/a.jar",
            // quotes included, it starts at index 7, so copying resumes at 15, on the slash.
            pos = at + 8;
        }
        // Copies what follows the last placeholder, or the whole body when there was none.
        fixed.append(body, pos, std::string::npos);
        return fixed;
    }

private:
    // For replies whose text is settled when the route is added; the version list needs a handler
    // instead because it depends on the query.
    Route json_route(const std::string& body) const {
        return Route{.body = with_base(body, fake.base_url()), .content_type = "application/json",
                     .delay_ms = m_latency_ms};
    }

    // Copied into routes and handlers by add(), so a change would affect only projects added
    // afterwards.
    int m_latency_ms = 0;
};

} // namespace tolvex::test
