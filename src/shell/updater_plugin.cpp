/*
 * Runs update checks and installs as runtime tasks and posts their answers to the GUI thread.
 * check() stores the update it finds under a new rid, and download_and_install() works on a copy
 * of it, so a successful check must come first. The tasks share State through a shared_ptr and may
 * outlast the plugin, but they hold the host as a plain pointer, so it must outlive them. The
 * mutex guards State and is not held during network work or installation.
 */
#include "shell/updater_plugin.hpp"

#include "bridge/runtime.hpp"
#include "core/update/updater.hpp"
#include "platform/process_control.hpp"
#include "shell/app_context.hpp"

#include <mutex>
#include <optional>

namespace tolvex::shell {

struct UpdaterPlugin::State {
    std::mutex mutex;
    // The update the last check found; it stays until it is installed or the next check answers.
    std::optional<update::UpdateInfo> found;
    // Raised each time a check finds an update, so the first one gets 1. The page sends it back to
    // name the update it means.
    std::uint64_t rid = 0;
    // True while a download task runs, which keeps a second one from starting.
    bool downloading = false;
};

namespace {

// Windows installers are started by the Windows shell (Linux has none, and refuses).
class ShellStarter final : public update::InstallerStarter {
public:
    Status start(const update::InstallerLaunch& launch) override {
        return platform::start_through_shell(launch.program, launch.args);
    }
};

update::UpdaterConfig config_for(const PluginHost& host) {
    auto config = update::default_config(app_version());
    // The host decides which file an update replaces, so the test host can name one other than the
    // running program.
    config.executable = host.update_executable();
    return config;
}

} // namespace

UpdaterPlugin::UpdaterPlugin(PluginHost& host) : m_host(host), m_state(std::make_shared<State>()) {}

void UpdaterPlugin::check(const json::Value&, ReplyFn reply) {
    auto config = config_for(m_host);
    bridge::Runtime::instance().spawn([host = &m_host, state = m_state, config = std::move(config),
                                       reply = std::move(reply)]() mutable {
        bridge::Reply answer = json::Ordered(nullptr);
        auto client = common::http_client();
        // A missing HTTP client becomes the same kind of failure as a failed check, so one branch
        // below handles both.
        auto found = client ? update::check_for_update(*client, config)
                            : Result<std::optional<update::UpdateInfo>>(fail(client.error()));
        // A failed check leaves the stored update and its rid as they were, so an earlier find can
        // still be installed.
        if (!found) {
            answer = fail(found.error());
        } else {
            std::lock_guard lock(state->mutex);
            // When there is no update this clears the stored one, and the page gets null.
            state->found = *found;
            if (*found) {
                const auto& u = **found;
                json::Ordered out = json::Ordered::object();
                out["rid"] = ++state->rid;
                out["version"] = u.version;
                out["currentVersion"] = u.current_version;
                out["date"] = u.date ? json::Ordered(*u.date) : json::Ordered(nullptr);
                out["body"] = u.notes ? json::Ordered(*u.notes) : json::Ordered(nullptr);
                answer = std::move(out);
            }
        }
        host->post([reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
    });
}

void UpdaterPlugin::download_and_install(const json::Value& args, ReplyFn reply) {
    std::string channel;
    if (args.is_object() && args.contains("onEvent") && args["onEvent"].is_string())
        channel = args["onEvent"].get<std::string>();
    std::optional<update::UpdateInfo> update;
    {
        // The tests and the setting of `downloading` share one lock, so two calls cannot both get
        // through.
        std::lock_guard lock(m_state->mutex);
        // With rid 2 stored, a call carrying rid 1 is refused, while rid 2 or no rid at all goes
        // on.
        const bool rid_matches = !args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned() ||
                                 args["rid"].get<std::uint64_t>() == m_state->rid;
        if (!m_state->found || !rid_matches) {
            reply(fail("No update is available to download; check for updates first"));
            return;
        }
        if (m_state->downloading) {
            reply(fail("The update is already being downloaded"));
            return;
        }
        m_state->downloading = true;
        // A copy, so a check that answers during the download can replace the stored update
        // without affecting this task.
        update = m_state->found;
    }
    auto config = config_for(m_host);
    bridge::Runtime::instance().spawn([host = &m_host, state = m_state, config = std::move(config),
                                       update = std::move(*update), channel = std::move(channel),
                                       reply = std::move(reply)]() mutable {
        auto send = [host, &channel](json::Ordered payload) {
            if (channel.empty()) return;
            // `channel` and the payload are copied into the posted function because it may run
            // after this task has ended. Without a channel, progress is dropped.
            host->post([host, channel, payload = std::move(payload)] { host->emit(channel, payload); });
        };
        // These callbacks refer to locals of the task, so they must not be called after it
        // returns.
        update::DownloadEvents events{
            .started = [&](std::optional<std::uint64_t> length) {
                json::Ordered data = json::Ordered::object();
                data["contentLength"] = length ? json::Ordered(*length) : json::Ordered(nullptr);
                send(json::Ordered{{"event", "Started"}, {"data", std::move(data)}});
            },
            .progress = [&](std::size_t n) {
                send(json::Ordered{{"event", "Progress"}, {"data", json::Ordered{{"chunkLength", n}}}});
            },
            .finished = [&] { send(json::Ordered{{"event", "Finished"}}); },
        };
        bridge::Reply answer = json::Ordered(nullptr);
        bool quit = false;
        auto client = common::http_client();
        auto package = client ? update::download_package(*client, update, config, events)
                              : Result<std::filesystem::path>(fail(client.error()));
        if (!package) {
            answer = fail(package.error());
        } else {
            ShellStarter starter;
            // Two kinds of success come back: a started installer makes the program quit, any
            // other answers the page with null.
            auto installed = update::install_package(*package, config, starter);
            if (!installed) answer = fail(installed.error());
            else quit = *installed == update::Installed::InstallerStarted;
        }
        {
            // The flag is cleared before the answer is posted, so a page that retries on an error
            // is not told a download is running. A failure keeps the stored update for that retry;
            // success drops it.
            std::lock_guard lock(state->mutex);
            state->downloading = false;
            if (answer) state->found.reset();
        }
        if (quit) {
            // The installer replaces the program and starts the new version; the call never answers.
            host->post([host] { host->exit_for_installer(0); });
            return;
        }
        // `reply` must run on the GUI thread and this is a runtime thread, so it is moved into the
        // posted function.
        host->post([reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
    });
}

} // namespace tolvex::shell
