#include "core/launch/instances.hpp"

#include "core/common/data_dir.hpp"
#include "core/common/files.hpp"
#include "core/common/utf8.hpp"
#include "core/launch/detached_start.hpp"
#include "core/launch/launch_log.hpp"
#include "platform/process_control.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace tolvex::launch {
namespace fs = std::filesystem;
namespace {

// Instances that left the list in one pruning, with whether that pruning emptied the list. Whoever
// pruned them (the watcher or a status poll) gives the batch the handling an ended game gets.
struct EndedBatch {
    std::vector<InstanceInfo> ended;
    bool emptied_list = false;
};

struct State {
    State() {
        // The launch status lives in its own process-wide slot; touching it first makes it outlive
        // this state, which the watcher may still use while the process ends.
        (void)launch_status_snapshot();
    }
    ~State() {
        std::jthread last;
        {
            std::lock_guard lock(watcher_mutex);
            last = std::move(watcher);
        }
        if (last.joinable()) {
            last.request_stop();
            // The watcher checks the stop under wake_mutex: once the lock is free it is waiting.
            { std::lock_guard lock(wake_mutex); }
            wake.notify_all();
        }
    }

    RunningInstances instances;

    std::mutex crash_mutex;
    std::vector<CrashEvent> crashes;

    std::mutex hooks_mutex;
    LauncherHooks hooks;

    std::mutex liveness_mutex;
    std::function<bool(const InstanceInfo&)> liveness;

    // The start mark (see platform::ProcessIdentity) of each recorded game's process, taken when
    // the game was recorded or read back with its record, keyed by the record's pid and
    // started_at. It is what tells the game from a later process with its pid, whatever the system
    // clock does meanwhile. It is kept beside running_instances.json (marks_path), so the stored
    // records keep their form and a later run of the launcher follows the game by it too. A mutex
    // of its own: the liveness check of the tests runs under liveness_mutex and may itself prune
    // the list.
    std::mutex marks_mutex;
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint64_t> start_marks;

    // A plain condition variable with the stop in the predicate: a wait with the stop token would
    // register a stop callback, whose end GCC 12's library on Windows can miss, and the watcher's
    // join at exit would then never return (see WorkerPool).
    std::mutex wake_mutex;
    std::condition_variable wake;

    // Held for the flag's test-and-set and reset only; the watcher is owned here (last member, so
    // it is stopped and joined before anything else of the state goes away).
    std::mutex watcher_mutex;
    bool watcher_running = false;
    std::jthread watcher;
};

State& state() {
    static State s;
    return s;
}

std::atomic<int> g_exit_file_wait_ms{2000};

LauncherHooks hooks() {
    auto& s = state();
    std::lock_guard lock(s.hooks_mutex);
    return s.hooks;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The reset both prunings share when the last game has gone. Called with the list lock held.
void reset_after_last_instance() {
    if (launch_status_snapshot().state != "running") return;
    remove_quietly(common::pid_file_path());
    set_launch_status("idle", "Minecraft closed", 0.0f);
    if (auto h = hooks(); h.presence_in_launcher) h.presence_in_launcher();
}

// Prunes under the held list lock (and saves the list when it changed). The status stays as it is:
// the caller handles the batch first, so that a crash event is queued before anyone is told the
// game has gone.
EndedBatch prune_locked(std::vector<InstanceInfo>& list) {
    EndedBatch batch;
    batch.ended = reap_ended_instances(list);
    batch.emptied_list = !batch.ended.empty() && list.empty();
    if (!batch.ended.empty()) save_running_instances(list);
    return batch;
}

void exit_if_hidden_after_last_instance() {
    auto h = hooks();
    if (!h.main_window_visible) return;
    auto visible = h.main_window_visible();
    if (!visible || *visible) return;
    append_launch_log("Last instance closed while the launcher was hidden in the background — exiting");
    if (h.presence_shutdown) h.presence_shutdown();
    if (h.request_exit) h.request_exit();
}

// The handling of ended games: the "closed" lines, the crash check of each (which records its crash
// event), then, when the batch emptied the list and no game has been recorded since, the idle
// status and the exit of a hidden launcher. Called without the list lock.
void handle_batch(const EndedBatch& batch) {
    if (batch.ended.empty()) return;
    for (const auto& info : batch.ended)
        append_launch_log(fmt::format("Minecraft process {} (module: {}) closed", info.pid, info.module_id));
    for (const auto& info : batch.ended) check_instance_exit(info);
    if (!batch.emptied_list) return;
    {
        auto& s = state();
        std::lock_guard lock(s.instances.mutex);
        if (!s.instances.list.empty()) return;
        reset_after_last_instance();
    }
    exit_if_hidden_after_last_instance();
}

void watch_running_instances(std::stop_token stop) {
    auto& s = state();
    for (;;) {
        {
            std::unique_lock lock(s.wake_mutex);
            (void)s.wake.wait_for(lock, std::chrono::seconds(1), [&] { return stop.stop_requested(); });
            if (stop.stop_requested()) return;
        }
        EndedBatch batch;
        {
            std::lock_guard lock(s.instances.mutex);
            batch = prune_locked(s.instances.list);
        }
        if (stop.stop_requested()) return;
        handle_batch(batch);
        // The watcher only ends when nothing is left to follow; the flag is cleared under its lock
        // after looking at the list, so an instance recorded meanwhile either is seen here or finds
        // the flag cleared and starts a new watcher.
        std::lock_guard flag(s.watcher_mutex);
        std::lock_guard list(s.instances.mutex);
        if (s.instances.list.empty()) {
            s.watcher_running = false;
            return;
        }
    }
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
    auto b = text.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return std::nullopt;
    auto e = text.find_last_not_of(" \t\r\n\f\v");
    text = text.substr(b, e - b + 1);
    // One sign at most: "+" is skipped here, so a "-" after it would be a second sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The last `limit` characters (code points) of well-formed UTF-8 text, never cut inside one.
std::string last_characters(std::string text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = text.size(); i > 0; --i)
        if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) != 0x80 && ++count == limit) return text.substr(i - 1);
    return text;
}

// Rust-style debug form of a text: quoted, backslashes and quotes escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

void set_launcher_hooks(LauncherHooks h) {
    auto& s = state();
    std::lock_guard lock(s.hooks_mutex);
    s.hooks = std::move(h);
}

RunningInstances& running_instances() { return state().instances; }

namespace {

fs::path instances_path() { return common::app_data_dir() / "running_instances.json"; }

// The side file of running_instances.json: the start mark of each recorded game that has one, and
// the boot the marks were taken in (a mark means nothing in another boot).
fs::path marks_path() { return common::app_data_dir() / "running_instances.marks.json"; }

struct StoredMark {
    std::uint32_t pid = 0;
    std::uint64_t started_at = 0;
    std::uint64_t start_mark = 0;
};
constexpr auto describe(std::type_identity<StoredMark>) {
    return json::record<StoredMark>("StoredMark", json::field("pid", &StoredMark::pid),
                                    json::field("started_at", &StoredMark::started_at),
                                    json::field("start_mark", &StoredMark::start_mark));
}
struct StoredMarks {
    std::string boot_id;
    std::vector<StoredMark> marks;
};
constexpr auto describe(std::type_identity<StoredMarks>) {
    return json::record<StoredMarks>("StoredMarks", json::field("boot_id", &StoredMarks::boot_id),
                                     json::field("marks", &StoredMarks::marks));
}

// Writes the marks of the records of `list` that have one, or deletes the file when none has.
// Failures are ignored: a record without its mark is judged by the wall clock when read back.
void save_start_marks(const std::vector<InstanceInfo>& list) {
    StoredMarks stored{platform::boot_id(), {}};
    {
        auto& s = state();
        std::lock_guard lock(s.marks_mutex);
        for (const auto& info : list)
            if (auto it = s.start_marks.find({info.pid, info.started_at}); it != s.start_marks.end())
                stored.marks.push_back({info.pid, info.started_at, it->second});
    }
    if (stored.marks.empty()) {
        remove_quietly(marks_path());
        return;
    }
    (void)common::write_file_atomic(marks_path(), json::write_compact(json::to_json(stored)));
}

// The marks a run of the launcher left, or nothing when there is no readable side file.
std::optional<StoredMarks> read_start_marks() {
    auto text = common::read_file(marks_path());
    if (!text) return std::nullopt;
    auto stored = json::read_document<StoredMarks>(*text);
    if (!stored) return std::nullopt;
    return std::move(*stored);
}

std::optional<std::uint64_t> recorded_start_mark(const InstanceInfo& info) {
    auto& s = state();
    std::lock_guard lock(s.marks_mutex);
    auto it = s.start_marks.find({info.pid, info.started_at});
    if (it == s.start_marks.end()) return std::nullopt;
    return it->second;
}

// Notes the start mark of the game's process as it runs now, for the checks that follow.
void take_start_mark(const InstanceInfo& info) {
    auto id = platform::process_identity(info.pid);
    if (!id) return;
    auto& s = state();
    std::lock_guard lock(s.marks_mutex);
    s.start_marks[{info.pid, info.started_at}] = id->start_mark;
}

void put_start_mark(const InstanceInfo& info, std::uint64_t mark) {
    auto& s = state();
    std::lock_guard lock(s.marks_mutex);
    s.start_marks[{info.pid, info.started_at}] = mark;
}

void forget_start_marks(const std::vector<InstanceInfo>& gone) {
    if (gone.empty()) return;
    auto& s = state();
    std::lock_guard lock(s.marks_mutex);
    for (const auto& info : gone) s.start_marks.erase({info.pid, info.started_at});
}

// The check of a record without a start mark (one read back without a mark beside it, or one that
// was never taken in): the process must have started no later than the record was made. Both
// times are wall-clock times, so a step of the system clock since the game started can mislead
// this check; the start mark decides wherever there is one.
bool started_by_record_time(const platform::ProcessIdentity& id, const InstanceInfo& info) {
    // The start time comes from the boot time plus clock ticks, which can sit a second or two off
    // the wall clock; a reused pid belongs to a process started well after the record was made.
    return id.started_at <= info.started_at + 2;
}

} // namespace

bool instance_alive(const InstanceInfo& info) {
    {
        auto& s = state();
        std::lock_guard lock(s.liveness_mutex);
        if (s.liveness) return s.liveness(info);
    }
    auto id = platform::process_identity(info.pid);
    if (!id) return false;
    // The start mark does not move with the system clock, and no later process of this boot
    // carries it: the recorded game is the process that still has the mark it had when it was
    // recorded, whatever it is called. The start wrapper hands on the pid of its fork, which
    // becomes Java a moment later; a game recorded in that moment is still the game.
    if (auto mark = recorded_start_mark(info)) return id->start_mark == *mark;
    static constexpr std::string_view GameImages[] = {"java", "javaw", "java.exe", "javaw.exe"};
    if (std::find(std::begin(GameImages), std::end(GameImages), id->image) == std::end(GameImages)) return false;
    return started_by_record_time(*id, info);
}

void set_instance_liveness_for_tests(std::function<bool(const InstanceInfo&)> alive) {
    auto& s = state();
    std::lock_guard lock(s.liveness_mutex);
    s.liveness = std::move(alive);
}

fs::path exit_code_file(std::uint32_t pid) { return common::app_data_dir() / fmt::format("minecraft-exit-{}.txt", pid); }

void save_running_instances(const std::vector<InstanceInfo>& list) {
    const fs::path path = instances_path();
    if (list.empty()) {
        remove_quietly(path);
        remove_quietly(marks_path());
        return;
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // The marks first: a launcher that ends between the two writes leaves at worst a record whose
    // mark is missing, which is then judged by the wall clock.
    save_start_marks(list);
    (void)common::write_file_atomic(path, json::write_compact(json::to_json(list)));
}

bool has_running_instances() {
    auto& s = state();
    std::lock_guard lock(s.instances.mutex);
    return !s.instances.list.empty();
}

std::vector<InstanceInfo> reap_ended_instances(std::vector<InstanceInfo>& list) {
    std::vector<InstanceInfo> kept, ended;
    for (auto& info : list) (instance_alive(info) ? kept : ended).push_back(std::move(info));
    list = std::move(kept);
    forget_start_marks(ended);
    return ended;
}

std::vector<InstanceInfo> prune_running_instances() {
    auto& s = state();
    EndedBatch batch;
    {
        std::lock_guard lock(s.instances.mutex);
        batch = prune_locked(s.instances.list);
    }
    // The poll that finds a game gone handles it itself, before it answers: the crash event is
    // queued by the time the answer says the game has ended.
    handle_batch(batch);
    std::lock_guard lock(s.instances.mutex);
    return s.instances.list;
}

void send_presence_playing(const InstanceInfo& playing) {
    if (auto h = hooks(); h.presence_playing) h.presence_playing(playing);
}

void record_instance(InstanceInfo info) {
    // An exit-code file of this pid is this game's own: the start wrapper removed any earlier one
    // before it wrote the pid file. A game that has ended before it is recorded keeps its code.
    // The game has just been seen running: the process under its pid now is the game.
    take_start_mark(info);
    auto& s = state();
    {
        std::lock_guard lock(s.instances.mutex);
        s.instances.list.push_back(std::move(info));
        save_running_instances(s.instances.list);
    }
    ensure_instance_watcher();
}

std::vector<CrashEvent> take_crash_events() {
    auto& s = state();
    std::lock_guard lock(s.crash_mutex);
    return std::exchange(s.crashes, {});
}

Status stop_instance(std::uint32_t pid) {
    auto& s = state();
    std::optional<InstanceInfo> recorded;
    {
        std::lock_guard lock(s.instances.mutex);
        for (const auto& info : s.instances.list)
            if (info.pid == pid) recorded = info;
    }
    // The game leaves the list before it is killed: a poll that came between the kill and the
    // removal would find a listed game gone and take the stop for a crash.
    std::vector<InstanceInfo> removed;
    {
        std::lock_guard lock(s.instances.mutex);
        for (const auto& i : s.instances.list)
            if (i.pid == pid) removed.push_back(i);
        std::erase_if(s.instances.list, [&](const InstanceInfo& i) { return i.pid == pid; });
        save_running_instances(s.instances.list);
    }
    // Only a recorded game is killed: any other pid (a stranger, or a pid the game once had and
    // another process has since taken) is left alone and only cleaned out of the list.
    bool killed = false;
    if (recorded && instance_alive(*recorded)) {
        if (auto k = platform::kill_process_tree(pid); !k) {
            // The game still runs, so it goes back on the list for the watcher.
            std::lock_guard lock(s.instances.mutex);
            s.instances.list.push_back(*recorded);
            save_running_instances(s.instances.list);
            return fail(fmt::format("Could not stop process {}: {}", pid, k.error()));
        }
        killed = true;
    }
    // The watcher and the status poll never see this game end, since it has left the list: its
    // end gets its line here, as theirs do.
    if (recorded)
        append_launch_log(fmt::format("Minecraft process {} (module: {}) {}", recorded->pid, recorded->module_id,
                                      killed ? "stopped by the user" : "closed"));
    forget_start_marks(removed);
    {
        std::lock_guard lock(s.instances.mutex);
        if (s.instances.list.empty()) {
            remove_quietly(common::pid_file_path());
            set_launch_status("idle", "Minecraft stopped", 0.0f);
        }
    }
    // The start wrapper writes the exit code just after the game has gone; a stopped game gets no
    // crash check, so its file would only linger and mislead a later game with the same pid.
    if (killed) {
        auto path = exit_code_file(pid);
        for (int i = 0; i < 40 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    remove_quietly(exit_code_file(pid));
    return ok();
}

Status stop_first_instance() {
    std::optional<std::uint32_t> first;
    {
        auto& s = state();
        std::lock_guard lock(s.instances.mutex);
        if (!s.instances.list.empty()) first = s.instances.list.front().pid;
    }
    if (first) return stop_instance(*first);
    set_launch_status("idle", "Minecraft is not running", 0.0f);
    return ok();
}

void ensure_instance_watcher() {
    auto& s = state();
    std::lock_guard lock(s.watcher_mutex);
    if (s.watcher_running) return;
    s.watcher_running = true;
    // A previous watcher has cleared the flag as its last act; joining it costs nothing.
    if (s.watcher.joinable()) s.watcher.join();
    s.watcher = std::jthread([](std::stop_token stop) { watch_running_instances(stop); });
}

bool wait_for_watcher_idle(int limit_ms) {
    auto& s = state();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        {
            std::lock_guard lock(s.watcher_mutex);
            if (!s.watcher_running) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void reset_instance_state_for_tests() {
    auto& s = state();
    {
        std::lock_guard lock(s.instances.mutex);
        s.instances.list.clear();
    }
    {
        std::lock_guard lock(s.marks_mutex);
        s.start_marks.clear();
    }
    std::lock_guard lock(s.crash_mutex);
    s.crashes.clear();
}

void restore_running_instances() {
    const fs::path path = instances_path();
    auto text = common::read_file(path);
    if (!text) return;
    auto list = json::read_document<std::vector<InstanceInfo>>(*text);
    if (!list) {
        remove_quietly(path);
        remove_quietly(marks_path());
        return;
    }
    const auto stored = read_start_marks();
    const bool same_boot = stored && stored->boot_id == platform::boot_id();
    std::vector<InstanceInfo> kept;
    for (auto& info : *list) {
        std::optional<std::uint64_t> mark;
        if (stored)
            for (const auto& m : stored->marks)
                if (m.pid == info.pid && m.started_at == info.started_at) mark = m.start_mark;
        if (mark) {
            // A mark of another boot: the machine has started again since, and the game with it
            // has gone.
            if (!same_boot) continue;
            // The game is the process that still carries its mark, whatever the clock has done
            // since the record was made.
            put_start_mark(info, *mark);
            if (!instance_alive(info)) {
                forget_start_marks({info});
                continue;
            }
        } else {
            // A record without its mark is judged by the wall clock once; from here on the process
            // is followed by its start mark, which no later step of the clock moves.
            if (!instance_alive(info)) continue;
            take_start_mark(info);
        }
        kept.push_back(std::move(info));
    }
    if (kept.empty()) {
        remove_quietly(path);
        remove_quietly(marks_path());
        return;
    }
    append_launch_log(
        fmt::format("Re-adopted {} still-running instance(s) from a previous launcher session", kept.size()));
    auto& s = state();
    {
        std::lock_guard lock(s.instances.mutex);
        s.instances.list = kept;
        save_running_instances(s.instances.list);
    }
    if (auto h = hooks(); h.presence_playing) h.presence_playing(kept.back());
    set_launch_status("running", "Minecraft is running...", 1.0f);
    ensure_instance_watcher();
}

std::optional<std::string> read_text_tail(const fs::path& path, std::size_t limit) {
    auto text = common::read_file(path);
    if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
    return last_characters(std::move(*text), limit);
}

std::optional<std::string> game_output_excerpt(const fs::path& path, std::size_t limit) {
    // The output is the console's, in whatever encoding Java chose: ill-formed bytes are replaced
    // rather than losing the lines around them.
    std::string text = common::utf8_lossy(game_output_tail(path));
    if (text.empty()) return std::nullopt;
    return last_characters(std::move(text), limit);
}

void set_exit_file_wait_ms(int ms) { g_exit_file_wait_ms = ms; }

void check_instance_exit(const InstanceInfo& info, int exit_file_wait_ms) {
    if (exit_file_wait_ms < 0) exit_file_wait_ms = g_exit_file_wait_ms;
    // The wrapper writes the exit code just after the game ends; give it a moment so a crash without
    // a report is not taken for a normal exit. A file that is there but still empty is being
    // written by a writer that does not rename it into place whole: it is waited for too.
    fs::path exit_file = exit_code_file(info.pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(exit_file_wait_ms);
    std::error_code ec;
    const auto written = [&] {
        std::error_code size_ec;
        const auto size = fs::file_size(exit_file, size_ec);
        return !size_ec && size > 0;
    };
    while (!written() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::optional<std::int32_t> exit_code;
    if (auto text = common::read_file(exit_file)) {
        remove_quietly(exit_file);
        exit_code = parse_i32(*text);
    }

    std::optional<fs::path> report;
    {
        struct Candidate {
            fs::path path;
            fs::file_time_type time;
        };
        std::vector<Candidate> candidates;
        auto since = std::chrono::sys_seconds(std::chrono::seconds(info.started_at));
        fs::directory_iterator it(common::minecraft_dir() / "crash-reports", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->path().extension() != ".txt") continue;
            auto t = it->last_write_time(e2);
            if (e2) continue;
            if (std::chrono::file_clock::to_sys(t) < since) continue;
            candidates.push_back({it->path(), t});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.time < b.time; });
        if (!candidates.empty()) report = candidates.back().path;
    }

    if (!report && (!exit_code || *exit_code == 0)) return;

    // The excerpt: the report; else the game's own output of this start, which holds what Java and
    // the game wrote even when the game died before it opened a log; else the game log, but only
    // one written since this start (an older one tells of an earlier game).
    std::optional<std::string> excerpt;
    if (report) excerpt = read_text_tail(*report);
    if (!excerpt && !info.output_log.empty()) excerpt = game_output_excerpt(info.output_log);
    if (!excerpt) {
        const fs::path game_log = common::minecraft_dir() / "logs" / "latest.log";
        auto written = fs::last_write_time(game_log, ec);
        if (!ec && std::chrono::file_clock::to_sys(written) >= std::chrono::sys_seconds(std::chrono::seconds(info.started_at)))
            excerpt = read_text_tail(game_log);
    }
    if (!excerpt) excerpt = "No crash report or log content available.";

    append_launch_log(fmt::format("Crash detected — instance {} (module: {}): exit_code={}, crash_report={}", info.pid,
                                  info.module_id, exit_code ? fmt::format("Some({})", *exit_code) : "None",
                                  report ? fmt::format("Some({})", debug_quoted(report->string())) : "None"));
    CrashEvent event{info.module_id, info.version_id, info.account_username, exit_code,
                     report ? std::optional<std::string>(report->string()) : std::nullopt, std::move(*excerpt)};
    auto& s = state();
    std::lock_guard lock(s.crash_mutex);
    s.crashes.push_back(std::move(event));
}

} // namespace tolvex::launch
