#pragma once
// Query strings from an independent encoder: Node's URLSearchParams, with JSON.stringify for the
// values that travel as JSON text.
#include "core/common/json.hpp"
#include "support/run_command.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvex::test {

// `cases` is an array of queries, each an array of [key, value] pairs; a value that is not a
// string is sent as JSON.stringify(value). Answers URLSearchParams(...).toString() for each.
inline std::vector<std::string> node_queries(const json::Value& cases, const std::filesystem::path& scratch) {
    const auto input = scratch / "node-cases.json";
    std::ofstream(input) << cases.dump();
    const std::string script =
        "const c=JSON.parse(require('fs').readFileSync(0,'utf8'));"
        "process.stdout.write(JSON.stringify(c.map(p=>new URLSearchParams(p.map(([k,v])=>"
        "[k,typeof v==='string'?v:JSON.stringify(v)])).toString())));";
    std::string command = "node -e \"" + script + "\" < '" + input.string() + "'";
    const std::string output = run_command(command).out;
    auto parsed = json::parse(output);
    EXPECT_TRUE(parsed && parsed->is_array()) << "node gave: " << output;
    if (!parsed || !parsed->is_array()) return {};
    return parsed->get<std::vector<std::string>>();
}

} // namespace tolvex::test
