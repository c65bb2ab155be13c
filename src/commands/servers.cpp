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
// under that exact text.
servers::ServerPingResult ping_and_remember(const std::string& ip) {
    auto address = servers::parse_server_address(ip);
    auto result = servers::resolve_and_ping_server(address.host, address.port);
    if (!result) return {};
    if (result->icon) servers::store_icon_cache(ip, *result->icon);
    if (result->version) servers::store_version_cache(ip, *result->version);
    return *result;
}

} // namespace

void register_server_commands(bridge::CommandTable& table) {
    using bridge::Kind;
    table.add<std::string>("cmd_ping_server_status", Kind::Async, {"ip"},
                           [](std::string ip) { return ping_and_remember(ip); });
    table.add<std::string>("cmd_ping_server_icon", Kind::Async, {"ip"},
                           [](std::string ip) { return ping_and_remember(ip).icon; });
    table.add0("cmd_get_quickjoin_items", Kind::Async, []() -> json::Ordered {
        try {
            return json::to_json(servers::build_quickjoin_items());
        } catch (const std::exception& e) {
            std::fputs(("[QuickJoin] item list failed: " + std::string(e.what()) + "\n").c_str(), stderr);
        } catch (...) {
            std::fputs("[QuickJoin] item list failed\n", stderr);
        }
        return json::Ordered::array();
    });
}

} // namespace tolvex::commands
