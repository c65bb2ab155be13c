// tolvex-invoke NAME [JSON-ARGS]: runs one command through the real dispatcher with the launcher's
// data folder and settings; prints the JSON result on stdout (exit 0) or the rejection on stderr
// (exit 1). A development tool.
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "platform/platform.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace tolvex;
    const std::vector<std::string> args = platform::command_line_arguments(argc, argv);
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: tolvex-invoke NAME [JSON-ARGS]\n");
        return 2;
    }
    json::Value payload = json::Value::object();
    if (args.size() == 3) {
        auto parsed = json::parse_arguments(args[2]);
        if (!parsed) {
            std::fprintf(stderr, "%s\n", parsed.error().c_str());
            return 2;
        }
        payload = std::move(*parsed);
    }
    auto reply = bridge::invoke(commands::command_table(), args[1], payload);
    if (!reply) {
        std::fprintf(stderr, "%s\n", reply.error().c_str());
        return 1;
    }
    std::printf("%s\n", json::write_compact(*reply).c_str());
    return 0;
}
