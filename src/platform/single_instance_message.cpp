/*
 * Packs a second start into one JSON line and reads it back leniently, dropping parts of the wrong
 * type.
 */
#include "platform/single_instance_message.hpp"

#include <nlohmann/json.hpp>

namespace tolvex::platform {

std::string encode_second_start(const std::vector<std::string>& args, const std::string& cwd) {
    // dump() escapes line feeds inside strings, so the only raw one ends the message.
    return nlohmann::json{{"args", args}, {"cwd", cwd}}.dump() + "\n";
}

SecondStart decode_second_start(std::string_view data) {
    SecondStart s;
    // With exceptions off, bad JSON parses to a non-object and leaves the result empty.
    auto msg = nlohmann::json::parse(data.substr(0, data.find('\n')), nullptr, false);
    if (msg.is_object()) {
        if (auto a = msg.find("args"); a != msg.end() && a->is_array())
            for (const auto& v : *a) if (v.is_string()) s.args.push_back(v.get<std::string>());
        if (auto c = msg.find("cwd"); c != msg.end() && c->is_string()) s.cwd = c->get<std::string>();
    }
    return s;
}

} // namespace tolvex::platform
