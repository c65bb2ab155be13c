#pragma once
// The Discord presence worker: one owned thread holds the connection to the local Discord client
// and is the only code that talks to it; everyone else sends it small messages through a
// process-wide channel and never waits. Without a Discord client it keeps retrying quietly: at
// every message and at least every 15 seconds.
#include "core/common/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace tolvex::platform {

struct PresencePlaying {
    std::string version;
    std::string loader;
    std::uint64_t started_at = 0; // Unix seconds
    friend bool operator==(const PresencePlaying&, const PresencePlaying&) = default;
};
struct PresenceInLauncher {
    friend bool operator==(const PresenceInLauncher&, const PresenceInLauncher&) = default;
};
struct PresenceSetEnabled {
    bool enabled = true;
};
struct PresenceShutdown {};
using PresenceMessage = std::variant<PresencePlaying, PresenceInLauncher, PresenceSetEnabled, PresenceShutdown>;
using Presence = std::variant<PresencePlaying, PresenceInLauncher>;

// "Vanilla" for "" and "vanilla", Fabric, Forge, Quilt, NeoForge (any letter case); otherwise the
// text with its first character upper-cased (full Unicode rules) and the rest unchanged.
[[nodiscard]] std::string loader_display_name(std::string_view loader);
// The activity record Discord receives for a presence.
[[nodiscard]] nlohmann::json build_activity(const Presence& presence, std::string_view homepage);

// An unbounded first-in first-out channel with one receiver.
class PresenceChannel {
public:
    void send(PresenceMessage m);
    // Waits at most `limit` for a message; nothing on time-out or when `stop` is requested (a stop
    // requested during the wait is seen at the next wake(), send() or the time-out).
    [[nodiscard]] std::optional<PresenceMessage> receive(std::chrono::milliseconds limit, std::stop_token stop);
    // Wakes the receiver, which then sees a stop requested before this call.
    void wake();

private:
    std::mutex m_mutex;
    // A plain condition variable: a wait with the stop token would register a stop callback, and
    // with GCC 12's library on Windows the end of that callback can be missed, so that the worker
    // never ends and its join at exit never returns (see WorkerPool).
    std::condition_variable m_ready;
    std::deque<PresenceMessage> m_queue;
};

// What the worker needs of the Discord client (the real one is DiscordIpcClient).
class PresenceClient {
public:
    virtual ~PresenceClient() = default; // drops the connection without sending anything
    [[nodiscard]] virtual Status connect() = 0;
    [[nodiscard]] virtual Status set_activity(const nlohmann::json& activity) = 0;
    virtual void clear_activity() = 0;
    virtual void close() = 0;
};
using PresenceClientFactory = std::function<std::unique_ptr<PresenceClient>()>;

struct PresenceWorkerConfig {
    PresenceClientFactory make_client;
    std::string homepage;
    std::chrono::milliseconds idle_wait = std::chrono::seconds(15);
};

// The worker loop; returns after Shutdown or when `stop` is requested. Runs on its own thread.
void discord_rpc_worker(PresenceChannel& channel, const PresenceWorkerConfig& config, std::stop_token stop);

// Starts the process-wide worker once (thread "discord-rpc-wor", the name cut to the system's 15
// characters) with a client for `application_id`; later calls do nothing. Any thread.
void start_discord_rpc(std::string application_id, std::string homepage);
// Starts the process-wide worker with a given configuration (tests); later calls do nothing.
void start_discord_rpc_with(PresenceWorkerConfig config);

// The senders: never block, never fail; dropped when no worker was started or it has ended.
void send_presence_update(Presence presence);
void send_presence_enabled(bool enabled);
void send_presence_shutdown();

} // namespace tolvex::platform
