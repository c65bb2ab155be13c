#pragma once
// The fake version both install benchmarks serve, and one timed install of it: a manifest naming the
// version "bench" by digest, its version JSON with a client jar, 60 libraries and an asset index of
// generated objects (1-20 KB each), every file under the path its URL names.
#include "core/common/http.hpp"
#include "core/common/json.hpp"
#include "core/common/sha1.hpp"
#include "core/versions/install.hpp"
#include "support/sandbox.hpp"
#include "versions/mojang_fake.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/resource.h>

namespace tolvex::bench {

// Served path ("/manifest.json", "/assets/ab/ab…", …) → body, for a server whose URLs start with
// `base` ("http://127.0.0.1:PORT").
inline std::map<std::string, std::string> version_files(const std::string& base, std::size_t object_count) {
    std::map<std::string, std::string> files;
    json::Ordered index_objects = json::Ordered::object();
    for (const auto& [name, content] : test::generated_objects(object_count, /*small=*/false)) {
        std::string hash = common::sha1_hex(content);
        index_objects[name] = {{"hash", hash}, {"size", content.size()}};
        files["/assets/" + hash.substr(0, 2) + "/" + hash] = content;
    }
    std::string index = json::write_compact(json::Ordered{{"objects", index_objects}});
    files["/index.json"] = index;
    std::string client = "client jar";
    files["/client.jar"] = client;
    json::Ordered libraries = json::Ordered::array();
    for (int i = 0; i < 60; ++i) {
        std::string bytes = "library " + std::to_string(i);
        std::string path = fmt::format("org/example/lib{}/1/lib{}-1.jar", i, i);
        files["/libraries/" + path] = bytes;
        libraries.push_back({{"name", fmt::format("org.example:lib{}:1", i)},
                             {"downloads",
                              {{"artifact", {{"path", path}, {"url", base + "/libraries/" + path},
                                             {"sha1", common::sha1_hex(bytes)}, {"size", bytes.size()}}}}}});
    }
    json::Ordered version = {
        {"id", "bench"},
        {"type", "release"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"minecraftArguments", "--username ${auth_player_name}"},
        {"downloads",
         {{"client", {{"url", base + "/client.jar"}, {"sha1", common::sha1_hex(client)}, {"size", client.size()}}}}},
        {"libraries", libraries},
        {"assets", "bench"},
        {"assetIndex",
         {{"id", "bench"}, {"url", base + "/index.json"}, {"sha1", common::sha1_hex(index)}, {"size", index.size()},
          {"totalSize", 0}}},
    };
    std::string version_text = json::write_compact(version);
    files["/bench.json"] = version_text;
    json::Ordered manifest = {{"versions", json::Ordered::array({{{"id", "bench"},
                                                                   {"type", "release"},
                                                                   {"url", base + "/bench.json"},
                                                                   {"releaseTime", "2026-01-01T00:00:00+00:00"},
                                                                   {"sha1", common::sha1_hex(version_text)}}})}};
    files["/manifest.json"] = json::write_compact(manifest);
    return files;
}

struct Measured {
    double seconds = 0;
    double cpu_seconds = 0; // user and system time of this process during the install
    // From the last status before the final one (the last object counted) to the end: the natives
    // and the final flush of every file the install wrote.
    double tail_seconds = 0;
};

inline double cpu_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Installs "bench" from `base` into a fresh data folder with `concurrency` downloads in flight (0: the
// default). A failed install, or one that does not end with every object, ends the program: a
// benchmark of a broken install would measure nothing.
inline Measured timed_install(const std::string& base, std::size_t concurrency, std::size_t object_count) {
    test::Sandbox sandbox;
    sandbox.set_env("TOLVEX_VERSION_MANIFEST_URL", base + "/manifest.json");
    sandbox.set_env("TOLVEX_ASSET_BASE_URL", base + "/assets");
    auto client = common::http_client();
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().c_str());
        std::exit(1);
    }
    versions::InstallOptions options;
    options.concurrency = concurrency;
    std::string last;
    auto before_end = std::chrono::steady_clock::now();
    options.status = [&](const std::string& stage, const std::string& message, float) {
        last = message;
        if (stage != "idle") before_end = std::chrono::steady_clock::now();
    };
    const double cpu = cpu_now();
    auto start = std::chrono::steady_clock::now();
    auto st = versions::install_version(*client, "bench", options);
    const auto end = std::chrono::steady_clock::now();
    Measured m{std::chrono::duration<double>(end - start).count(), cpu_now() - cpu,
               std::chrono::duration<double>(end - before_end).count()};
    if (!st || last != fmt::format("Version bench installed ({} assets)", object_count)) {
        std::fprintf(stderr, "install failed: %s (%s)\n", st ? "" : st.error().c_str(), last.c_str());
        std::exit(1);
    }
    return m;
}

} // namespace tolvex::bench
