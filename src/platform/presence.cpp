/*
 * Keeps the activity shown in Discord in step with the latest presence the program reported. The
 * send functions put messages into one shared channel, and a single thread takes them out, folds
 * them into its current state and sends an activity only when that state has not yet been
 * delivered. The connection is made when first needed and dropped on failure, with the state kept
 * for the next attempt. A start function has to come first, because messages sent before it are
 * discarded.
 */
#include "platform/presence.hpp"

#include "platform/discord_ipc.hpp"
#include "platform/text_case.hpp"

#include <fmt/format.h>

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace tolvex::platform {

std::string loader_display_name(std::string_view loader) {
    std::string lower(loader);
    // The lower-case copy serves only the comparisons; an unknown name is built from the original
    // text.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.empty() || lower == "vanilla") return "Vanilla";
    if (lower == "fabric") return "Fabric";
    if (lower == "forge") return "Forge";
    if (lower == "quilt") return "Quilt";
    if (lower == "neoforge") return "NeoForge";
    // The first character's bytes by its UTF-8 lead byte; the rest is kept exactly as sent.
    const unsigned char lead = static_cast<unsigned char>(loader[0]);
    // For "étoile" the lead byte 0xC3 gives 2, so "é" is upper-cased whole and "toile" follows.
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    // A sequence cut off at the end would put n past the text, and substr(n) would then throw.
    n = std::min(n, loader.size());
    return to_upper_full(loader.substr(0, n)) + std::string(loader.substr(n));
}

nlohmann::json build_activity(const Presence& presence, std::string_view homepage) {
    nlohmann::json a = nlohmann::json::object();
    if (const auto* p = std::get_if<PresencePlaying>(&presence)) {
        a["details"] = fmt::format("Playing Minecraft {}", p->version);
        a["state"] = fmt::format("{} Client", loader_display_name(p->loader));
        // Only a running game has a start time, from which Discord counts the elapsed time.
        a["timestamps"] = {{"start", p->started_at}};
    } else {
        a["details"] = "In Launcher";
        a["state"] = "Browsing Modules";
    }
    a["assets"] = {{"large_image", "logo"}, {"large_text", "Tolvex Launcher"}};
    a["buttons"] = nlohmann::json::array({{{"label", "Website"}, {"url", std::string(homepage)}}});
    return a;
}

void PresenceChannel::send(PresenceMessage m) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(m));
    }
    m_ready.notify_one();
}

// Taking the mutex for a moment closes a gap: a receiver that has just found no stop and an empty
// queue holds it until it really waits. Without this the notification could fall in between and be
// lost, leaving the receiver asleep until its time-out.
void PresenceChannel::wake() {
    { std::lock_guard lock(m_mutex); }
    m_ready.notify_all();
}

std::optional<PresenceMessage> PresenceChannel::receive(std::chrono::milliseconds limit, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, limit, [&] { return stop.stop_requested() || !m_queue.empty(); });
    // A stop wins over queued messages, which then stay undelivered.
    if (stop.stop_requested() || m_queue.empty()) return std::nullopt;
    PresenceMessage m = std::move(m_queue.front());
    m_queue.pop_front();
    return m;
}

void discord_rpc_worker(PresenceChannel& channel, const PresenceWorkerConfig& config, std::stop_token stop) {
    bool enabled = true;
    std::unique_ptr<PresenceClient> connection;
    // True while `current` has not reached Discord; it starts true so that the first connection
    // shows the launcher state.
    bool dirty = true;
    Presence current = PresenceInLauncher{};

    while (!stop.stop_requested()) {
        auto message = channel.receive(config.idle_wait, stop);
        if (stop.stop_requested()) return;
        if (!message) {
            // A time-out goes on to the connection attempt below, which makes `idle_wait` the
            // longest pause between retries.
            if (enabled && !connection) dirty = true;
        } else if (std::holds_alternative<PresenceShutdown>(*message)) {
            if (connection) {
                // Clearing needs the open connection, so it comes before the close.
                connection->clear_activity();
                connection->close();
            }
            return;
        } else if (const auto* p = std::get_if<PresencePlaying>(&*message)) {
            // Equality covers version, loader and start time, so a repeated message sends nothing,
            // while a second run of the same version does.
            if (!(std::holds_alternative<PresencePlaying>(current) && std::get<PresencePlaying>(current) == *p)) {
                current = *p;
                dirty = true;
            }
        } else if (std::holds_alternative<PresenceInLauncher>(*message)) {
            if (!std::holds_alternative<PresenceInLauncher>(current)) {
                current = PresenceInLauncher{};
                dirty = true;
            }
        } else if (const auto* e = std::get_if<PresenceSetEnabled>(&*message)) {
            if (e->enabled != enabled) {
                if (!e->enabled && connection) {
                    connection->clear_activity();
                    connection->close();
                    connection.reset();
                    enabled = false;
                    dirty = true;
                    continue;
                }
                // Presence messages are folded into `current` even while disabled, so enabling
                // shows the latest state and not the one from before.
                enabled = e->enabled;
                dirty = true;
            }
        }

        if (!enabled) continue;
        if (!connection) {
            auto client = config.make_client();
            // A failed attempt destroys this client; the next message or time-out makes a new one.
            if (!client || !client->connect()) continue; // dirty stays as it was
            connection = std::move(client);
            // A new connection has been told nothing yet, so the state is sent even if it has not
            // changed.
            dirty = true;
        }
        if (!dirty) continue;
        if (connection->set_activity(build_activity(current, config.homepage))) {
            dirty = false;
        } else {
            // A lost connection shows itself here, at a failed send. Nothing is retried at once:
            // the next pass of the loop, after a message or time-out, reconnects and sends
            // `current` again.
            connection.reset();
            dirty = true;
        }
    }
}

namespace {

class IpcPresenceClient final : public PresenceClient {
public:
    explicit IpcPresenceClient(const std::string& id) : m_client(id) {}
    Status connect() override { return m_client.connect(); }
    Status set_activity(const nlohmann::json& activity) override { return m_client.set_activity(activity); }
    // The result is dropped because the worker closes the connection next either way.
    void clear_activity() override { (void)m_client.clear_activity(); }
    void close() override { m_client.close(); }

private:
    DiscordIpcClient m_client;
};

struct Worker {
    // At exit: the stop, then the wake that lets the worker see it now rather than after its idle
    // wait; the thread's own destructor then joins it.
    ~Worker() {
        thread.request_stop();
        if (sender) sender->wake();
    }
    std::mutex mutex;
    std::shared_ptr<PresenceChannel> sender; // the sending end, kept for the life of the process
    // Declared last and so destroyed first: the join happens while the mutex and the channel still
    // exist.
    std::jthread thread;
};

Worker& worker() {
    static Worker w;
    return w;
}

void send(PresenceMessage m) {
    Worker& w = worker();
    // Guards `sender` against a start running at the same time on another thread.
    std::lock_guard lock(w.mutex);
    if (w.sender) w.sender->send(std::move(m));
}

} // namespace

void start_discord_rpc_with(PresenceWorkerConfig config) {
    Worker& w = worker();
    std::lock_guard lock(w.mutex);
    // `sender` doubles as the mark of a started worker and is never reset, so a worker that was
    // shut down is not started again.
    if (w.sender) return;
    auto channel = std::make_shared<PresenceChannel>();
    w.sender = channel;
    // The thread owns its configuration and a share of the channel, so the references passed to
    // the loop stay valid as long as it runs.
    w.thread = std::jthread([channel, config = std::move(config)](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "discord-rpc-wor");
        discord_rpc_worker(*channel, config, stop);
    });
}

void start_discord_rpc(std::string application_id, std::string homepage) {
    PresenceWorkerConfig config;
    config.homepage = std::move(homepage);
    // Called for each connection attempt, so the id is kept by value and copied into every new
    // client.
    config.make_client = [id = std::move(application_id)]() -> std::unique_ptr<PresenceClient> {
        return std::make_unique<IpcPresenceClient>(id);
    };
    start_discord_rpc_with(std::move(config));
}

void send_presence_update(Presence presence) {
    // Rewraps the held alternative, because the channel carries the wider message variant.
    std::visit([](auto&& p) { send(PresenceMessage{p}); }, presence);
}
void send_presence_enabled(bool enabled) { send(PresenceSetEnabled{enabled}); }
void send_presence_shutdown() { send(PresenceShutdown{}); }

} // namespace tolvex::platform
