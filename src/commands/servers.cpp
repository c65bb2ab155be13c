// Quick join: the item list of the home screen and the two server pings. All three run as tasks
// and never reject: a failed ping answers nulls, a failed list answers [].
#include "commands/registry.hpp"
#include "core/servers/address.hpp"
#include "core/servers/caches.hpp"
#include "core/servers/items.hpp"
#include "core/servers/ping.hpp"

#include <cstdio>
#include <exception>

namespace tolvex::commands {
namespace {

// Pings the address as the front end sent it (split, not cleaned) and remembers what it found
// under that exact text; the next item list writes it to the caches.
servers::ServerPingResult ping_and_remember(const std::string& ip) {
    auto address = servers::parse_server_address(ip);
    auto result = servers::resolve_and_ping_server(address.host, address.port);
    if (!result) return {};
    servers::remember_ping(ip, result->icon, result->version);
    return *result;
}

} // namespace

void register_server_commands(bridge::CommandTable& table) {
    using bridge::Kind;
    table.add<std::string>("cmd_ping_server_status", Kind::Async, {"ip"},
                           [](std::string ip) { return ping_and_remember(ip); });
    table.add<std::string>("cmd_ping_server_icon", Kind::Async, {"ip"},
                           [](std::string ip) { return ping_and_remember(ip).icon; });
    // Without `since` (or with one that is not text) the answer is the list, as it always was; with
    // it, {"token", "unchanged", "items"}: items null when the list is the one the token names.
    table.add<std::optional<json::Value>>(
        "cmd_get_quickjoin_items", Kind::Async, {"since"},
        [](std::optional<json::Value> since) -> json::Ordered {
            try {
                if (!since || !since->is_string())
                    return json::to_json(servers::build_quickjoin_items());
                auto answer = servers::build_quickjoin_answer(since->get_ref<const std::string&>());
                json::Ordered out = json::Ordered::object();
                out["token"] = answer.token;
                out["unchanged"] = answer.unchanged;
                out["items"] = answer.unchanged ? json::Ordered(nullptr) : json::to_json(answer.items);
                return out;
            } catch (const std::exception& e) {
                std::fputs(("[QuickJoin] item list failed: " + std::string(e.what()) + "\n").c_str(), stderr);
            } catch (...) {
                std::fputs("[QuickJoin] item list failed\n", stderr);
            }
            return json::Ordered::array();
        });
}

} // namespace tolvex::commands
