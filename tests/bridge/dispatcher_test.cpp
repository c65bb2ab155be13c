/*
 * Checks how a command call is read, run and answered, from the payload to the reply. The argument
 * tests call invoke directly on a table of echoing handlers and compare the JSON result or the
 * error text. The ordering tests go through dispatch with a Runtime, using promises to hold a
 * handler in place while an EventLog records what happens around it. The remaining tests cover the
 * Runtime's pools and a sample of the application's own command table.
 */
#include "bridge/dispatcher.hpp"
#include "commands/registry.hpp"
#include "support/sandbox.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

namespace tolvex::bridge {
namespace {

// Gives the record tests one required and one optional field.
struct Pair {
    std::string a;
    std::optional<std::string> b;
};
// The std::type_identity parameter lets argument-dependent lookup find this overload through
// Pair's namespace, so it has to stay in the same namespace as Pair.
constexpr auto describe(std::type_identity<Pair>) {
    return json::record<Pair>("Pair", json::field("a", &Pair::a), json::field("b", &Pair::b));
}

// A table with the argument shapes of the real commands, whose handlers echo what they received.
CommandTable argument_table(std::atomic<int>& handler_runs) {
    // The handlers keep a reference to handler_runs, so the counter must outlive the table and
    // anything still running from it. It is atomic because dispatch may run Async handlers on
    // another thread.
    CommandTable t;
    // The template arguments give the handler's parameter types, and the key list names them in
    // the same order.
    t.add<std::uint32_t>("cmd_stop_instance", Kind::Async, {"pid"}, [&](std::uint32_t pid) {
        ++handler_runs;
        return pid;
    });
    t.add<std::string, std::string, bool, std::optional<std::string>>(
        "cmd_toggle_mod", Kind::Sync, {"versionId", "filename", "enabled", "moduleId"},
        [&](std::string v, std::string f, bool e, std::optional<std::string> m) {
            ++handler_runs;
            // An absent or null moduleId comes back as JSON null, so a test can tell it from an
            // empty string.
            return json::Ordered{{"v", v}, {"f", f}, {"e", e}, {"m", m ? json::Ordered(*m) : json::Ordered()}};
        });
    t.add<std::string, std::optional<std::string>>("cmd_get_mods", Kind::Async, {"versionId", "moduleId"},
                                                   [&](std::string, std::optional<std::string> m) {
                                                       ++handler_runs;
                                                       return m ? json::Ordered(*m) : json::Ordered();
                                                   });
    t.add<std::vector<Pair>, std::optional<std::map<std::string, std::string>>>(
        "cmd_records", Kind::Sync, {"list", "map"},
        [&](std::vector<Pair> list, std::optional<std::map<std::string, std::string>> map) {
            ++handler_runs;
            // Reports the list size, the first record's b and the map size. An empty list or a
            // missing b gives "", and a missing map counts as 0. Two records, the first with b set
            // to "y", and a map with one entry give n 2, b "y" and map 1.
            return json::Ordered{{"n", list.size()}, {"b", list.empty() || !list[0].b ? "" : *list[0].b},
                                 {"map", map ? map->size() : 0}};
        });
    t.add0("cmd_no_args", Kind::Sync, [&] {
        ++handler_runs;
        return std::string("ran");
    });
    // Throws without touching the counter, which is why its row below expects no counted run even
    // though the handler was entered.
    t.add0("cmd_throws", Kind::Sync, []() -> Status { throw std::runtime_error("boom"); });
    return t;
}

// Each row sends one payload to one command and expects either an exact compact JSON result or the
// start of an error. The rows also fix whether the handler was reached, so a rejected argument is
// known to have stopped the call beforehand.
TEST(ArgumentRules, TableOfPayloads) {
    std::atomic<int> runs{0};
    const CommandTable table = argument_table(runs);
    struct Case {
        std::string name;
        std::string command;
        std::string payload;
        // Its presence decides which branch checks the row; error_prefix is looked at only when
        // this is empty.
        std::optional<std::string> result;   // compact JSON on success
        std::string error_prefix = {};       // on rejection
        bool handler_runs = true;
    };
    // Shared start of the pid errors. The rows append "invalid type: " for 1.5, 5.0 and "17", and
    // "invalid value: " for integers outside the range, such as -1 and 4294967296, one above the
    // 32-bit maximum.
    const std::string stop = "invalid args `pid` for command `cmd_stop_instance`: ";
    const std::vector<Case> cases = {
        {.name = "u32 max", .command = "cmd_stop_instance", .payload = R"({"pid":4294967295})", .result = "4294967295"},
        {.name = "u32 as string", .command = "cmd_stop_instance", .payload = R"({"pid":"17"})",
         .error_prefix = stop + "invalid type: ", .handler_runs = false},
        {.name = "negative", .command = "cmd_stop_instance", .payload = R"({"pid":-1})",
         .error_prefix = stop + "invalid value: ", .handler_runs = false},
        {.name = "fraction", .command = "cmd_stop_instance", .payload = R"({"pid":1.5})",
         .error_prefix = stop + "invalid type: ", .handler_runs = false},
        {.name = "integer written as float", .command = "cmd_stop_instance", .payload = R"({"pid":5.0})",
         .error_prefix = stop + "invalid type: ", .handler_runs = false},
        {.name = "u32 overflow", .command = "cmd_stop_instance", .payload = R"({"pid":4294967296})",
         .error_prefix = stop + "invalid value: ", .handler_runs = false},
        {.name = "missing u32", .command = "cmd_stop_instance", .payload = R"({})",
         .error_prefix = stop + "command cmd_stop_instance missing required key pid", .handler_runs = false},
        {.name = "boolean as string", .command = "cmd_toggle_mod",
         .payload = R"({"versionId":"1.20.1","filename":"a.jar","enabled":"true"})",
         .error_prefix = "invalid args `enabled` for command `cmd_toggle_mod`: invalid type: ", .handler_runs = false},
        {.name = "missing key names both, later keys unread", .command = "cmd_toggle_mod",
         .payload = R"({"versionId":"1.20.1","enabled":"not looked at"})",
         .error_prefix = "invalid args `filename` for command `cmd_toggle_mod`: command cmd_toggle_mod missing "
                         "required key filename",
         .handler_runs = false},
        {.name = "required null", .command = "cmd_toggle_mod",
         .payload = R"({"versionId":null,"filename":"a.jar","enabled":true})",
         .error_prefix = "invalid args `versionId` for command `cmd_toggle_mod`: invalid type: null", .handler_runs = false},
        {.name = "extra keys ignored", .command = "cmd_toggle_mod",
         .payload = R"({"versionId":"v","filename":"f","enabled":false,"unknown":[1,2]})",
         .result = R"({"v":"v","f":"f","e":false,"m":null})"},
        {.name = "optional null", .command = "cmd_get_mods", .payload = R"({"versionId":"v","moduleId":null})",
         .result = "null"},
        {.name = "optional missing", .command = "cmd_get_mods", .payload = R"({"versionId":"v"})", .result = "null"},
        {.name = "optional string", .command = "cmd_get_mods", .payload = R"({"versionId":"v","moduleId":"m"})",
         .result = R"("m")"},
        {.name = "optional of wrong type", .command = "cmd_get_mods", .payload = R"({"versionId":"v","moduleId":3})",
         .error_prefix = "invalid args `moduleId` for command `cmd_get_mods`: invalid type: ", .handler_runs = false},
        {.name = "records as objects and arrays", .command = "cmd_records",
         .payload = R"({"list":[{"a":"x","b":"y","z":0},["p","q"]],"map":{"k":"v"}})",
         .result = R"({"n":2,"b":"y","map":1})"},
        {.name = "record missing field", .command = "cmd_records", .payload = R"({"list":[{"b":"y"}]})",
         .error_prefix = "invalid args `list` for command `cmd_records`: missing field `a`", .handler_runs = false},
        {.name = "record array too short", .command = "cmd_records", .payload = R"({"list":[["p"]]})",
         .error_prefix = "invalid args `list` for command `cmd_records`: invalid length 1, expected ",
         .handler_runs = false},
        {.name = "map of non-strings", .command = "cmd_records", .payload = R"({"list":[],"map":{"k":1}})",
         .error_prefix = "invalid args `map` for command `cmd_records`: invalid type: ", .handler_runs = false},
        // A key given twice fails the argument that holds it, in the arguments' reading order; an
        // argument that is not read is not looked at.
        {.name = "key twice inside a record", .command = "cmd_records", .payload = R"({"list":[{"a":"x","b":"y","a":"z"}]})",
         .error_prefix = "invalid args `list` for command `cmd_records`: duplicate field `a`", .handler_runs = false},
        {.name = "key twice inside an optional argument", .command = "cmd_records",
         .payload = R"({"list":[],"map":{"k":"v","k":"w"}})",
         .error_prefix = "invalid args `map` for command `cmd_records`: duplicate field `k`", .handler_runs = false},
        {.name = "an argument's own key twice", .command = "cmd_get_mods", .payload = R"({"versionId":"v","versionId":"w"})",
         .error_prefix = "invalid args `versionId` for command `cmd_get_mods`: duplicate field `versionId`",
         .handler_runs = false},
        {.name = "an earlier argument fails first", .command = "cmd_toggle_mod",
         .payload = R"({"versionId":1,"filename":{"x":1,"x":2},"enabled":true})",
         .error_prefix = "invalid args `versionId` for command `cmd_toggle_mod`: invalid type: ", .handler_runs = false},
        {.name = "key twice in a key not read", .command = "cmd_get_mods",
         .payload = R"({"versionId":"v","other":{"k":1,"k":[2]}})", .result = "null"},
        {.name = "no-argument command ignores payload", .command = "cmd_no_args", .payload = R"({"x":1})",
         .result = R"("ran")"},
        {.name = "escaping exception becomes a rejection", .command = "cmd_throws", .payload = "{}",
         .error_prefix = "cmd_throws failed: boom", .handler_runs = false},
        {.name = "case differs", .command = "cmd_Stop_instance", .payload = "{}",
         .error_prefix = "Command cmd_Stop_instance not found", .handler_runs = false},
        {.name = "trailing blank", .command = "cmd_stop_instance ", .payload = "{}",
         .error_prefix = "Command cmd_stop_instance  not found", .handler_runs = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on across all rows, so each row is judged by the difference.
        int before = runs;
        // As the hosts read a call's text.
        auto payload = json::parse_arguments(c.payload);
        // Parsing has to succeed for the rows with duplicate keys too: the duplicate is reported
        // later by invoke, against the argument that holds it.
        ASSERT_TRUE(payload) << payload.error();
        // invoke runs the handler before it returns, for Async commands as well, so the counter
        // can be read straight away.
        auto reply = invoke(table, c.command, *payload);
        if (c.result) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(json::write_compact(*reply), *c.result);
        } else {
            ASSERT_FALSE(reply);
            // Only the start is compared, which leaves the wording after "invalid type: " open. An
            // error shorter than the prefix still fails, since substr then returns all of it.
            EXPECT_EQ(reply.error().substr(0, c.error_prefix.size()), c.error_prefix) << reply.error();
        }
        EXPECT_EQ(runs - before, c.handler_runs ? 1 : 0);
    }
}

// A payload of raw bytes has no keys, so a command that needs one is rejected, while a command
// without arguments runs as usual.
TEST(ArgumentRules, BytesPayload) {
    std::atomic<int> runs{0};
    const CommandTable table = argument_table(runs);
    auto reply = invoke(table, "cmd_stop_instance", Payload(BytesPayload{{1, 2, 3}}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "invalid args `pid` for command `cmd_stop_instance`: command cmd_stop_instance expected "
                             "a value for key pid but the IPC call used a bytes payload");
    auto none = invoke(table, "cmd_no_args", Payload(BytesPayload{{1}}));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, json::Ordered("ran"));
}

// Stands in for the GUI thread: calls are queued and dispatched one after another on one thread,
// the way the web view delivers them. The stop is seen in the wait's predicate (see WorkerPool for
// why not through a stop token's wait).
class GuiThread {
public:
    // The thread may enter loop at once and use the mutex, condition variable and queue, which is
    // why m_thread is declared after them. It is also destroyed first, and the jthread joins
    // before those members go.
    GuiThread() : m_thread([this](std::stop_token st) { loop(st); }) {}
    ~GuiThread() {
        // The empty locked block after the stop request closes a gap: the loop could have found
        // its predicate false but not yet gone to sleep. Taking the mutex waits until it sleeps or
        // has yet to check, so the notification cannot be missed and the join cannot hang.
        m_thread.request_stop();
        { std::lock_guard lock(m_mutex); }
        m_cv.notify_all();
    }
    void post(std::function<void()> fn) {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
        m_cv.notify_all();
    }

private:
    void loop(std::stop_token st) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return st.stop_requested() || !m_queue.empty(); });
            // A stop takes precedence over queued work, so calls still waiting in the queue are
            // dropped.
            if (st.stop_requested()) return;
            auto fn = std::move(m_queue.front());
            m_queue.pop_front();
            // The call runs unlocked so that post does not block meanwhile. The ordering test
            // depends on this, as it queues two more calls while the first is still held.
            lock.unlock();
            fn();
            lock.lock();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    std::jthread m_thread;
};

// Records events from several threads in the order in which they take the mutex.
struct EventLog {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy, so the caller can compare it while other threads go on adding.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    // Gives the position of the first match, or the size of the log when the event is absent. A
    // result below the size therefore means that the event has happened.
    std::size_t index_of(const std::string& e) {
        auto s = snapshot();
        return static_cast<std::size_t>(std::find(s.begin(), s.end(), e) - s.begin());
    }
};

TEST(Ordering, SpawnedCommandAnswersAfterALaterQuickOne) {
    EventLog log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CommandTable table;
    table.add0("cmd_slow", Kind::Async, [&] {
        log.add("slow started");
        released.wait();
        return std::string("slow");
    });
    table.add0("cmd_quick", Kind::Sync, [&] { return std::string("quick"); });
    Runtime runtime;
    // The callback owns its label because an Async reply can arrive after dispatch has returned,
    // when the parameter is gone. The reply is logged as JSON, so a string result keeps its
    // quotes.
    auto reply_to = [&](std::string what) { return [&log, what](Reply r) { log.add(what + " answered " + (r ? json::write_compact(*r) : r.error())); }; };

    EXPECT_TRUE(dispatch(table, runtime, "cmd_slow", json::Value::object(), reply_to("slow")));
    // Without this wait the quick answer could be logged before the slow handler starts, and the
    // exact comparison below would depend on timing.
    ASSERT_TRUE(test::wait_for([&] { return log.index_of("slow started") < log.snapshot().size(); }));
    EXPECT_TRUE(dispatch(table, runtime, "cmd_quick", json::Value::object(), reply_to("quick")));
    // Nothing is waited for here: a Sync command must have answered by the time dispatch returns.
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"slow started", "quick answered \"quick\""}));
    release.set_value();
    ASSERT_TRUE(test::wait_for([&] { return log.snapshot().size() == 3; }));
    EXPECT_EQ(log.snapshot().back(), "slow answered \"slow\"");
}

// The first quick command is held on the GuiThread while one call of each kind is queued behind
// it. Neither may start until the first has been answered.
TEST(Ordering, QuickCommandHoldsBackLaterCallsOfEitherKind) {
    EventLog log;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CommandTable table;
    table.add0("cmd_blocking_quick", Kind::Sync, [&] {
        log.add("first started");
        released.wait();
        log.add("first ends");
        return 1;
    });
    table.add0("cmd_next_quick", Kind::Sync, [&] {
        log.add("second quick ran");
        return 2;
    });
    table.add0("cmd_next_spawned", Kind::Async, [&] {
        log.add("spawned ran");
        return 3;
    });
    Runtime runtime;
    // Declared after the runtime so that its thread is joined first and no posted call can
    // dispatch on a runtime that has ended.
    GuiThread gui;
    auto call = [&](std::string name) {
        // Both closures hold their own copy of the name. The posted one runs after call has
        // returned, and the reply of an Async command may come after the posted one is finished.
        gui.post([&, name] { (void)dispatch(table, runtime, name, json::Value::object(), [&, name](Reply) { log.add(name + " answered"); }); });
    };
    call("cmd_blocking_quick");
    ASSERT_TRUE(test::wait_for([&] { return !log.snapshot().empty(); }));
    call("cmd_next_quick");
    call("cmd_next_spawned");
    // Neither later call may start while the first quick command runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.snapshot(), std::vector<std::string>{"first started"});
    release.set_value();
    // Seven events are the first command's start, end and answer, then a run and an answer for
    // each of the two later calls. Waiting for all of them ensures that index_of finds every event
    // compared below.
    ASSERT_TRUE(test::wait_for([&] { return log.snapshot().size() == 7; }));
    EXPECT_LT(log.index_of("cmd_blocking_quick answered"), log.index_of("second quick ran"));
    EXPECT_LT(log.index_of("cmd_blocking_quick answered"), log.index_of("spawned ran"));
    // The spawned command is not compared with the second quick one, only with the first one's
    // answer.
    EXPECT_LT(log.index_of("second quick ran"), log.index_of("cmd_next_quick answered"));
}

TEST(Ordering, UnknownNameAnswersAtOnceAndReturnsFalse) {
    CommandTable table;
    Runtime runtime;
    // The outer optional tells whether the callback ran, and the Reply inside tells success from
    // error. It is read right after dispatch without a wait, so the answer must come before
    // dispatch returns.
    std::optional<Reply> got;
    EXPECT_FALSE(dispatch(table, runtime, "cmd_nope", json::Value::object(), [&](Reply r) { got = std::move(r); }));
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error(), "Command cmd_nope not found");
}

TEST(Ordering, SpawnedArgumentErrorAnswersThroughTheTask) {
    std::atomic<int> runs{0};
    const CommandTable table = argument_table(runs);
    // Before the runtime, so that the runtime's end, which waits for its task, comes first: the
    // task may still be inside set_value when get() returns.
    std::promise<Reply> answer;
    Runtime runtime;
    // True only says that the name is known. The missing pid is reported through the callback, not
    // through this return value.
    EXPECT_TRUE(dispatch(table, runtime, "cmd_stop_instance", json::Value::object(),
                         [&](Reply r) { answer.set_value(std::move(r)); }));
    auto r = answer.get_future().get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `pid` for command `cmd_stop_instance`: command cmd_stop_instance missing "
                         "required key pid");
    EXPECT_EQ(runs, 0);
}

TEST(Runtime, PoolsGrowForSleepingTasksAndBlockingFailuresAreReported) {
    constexpr int N = 20;
    // Reaches zero only when all N tasks are inside their bodies together, since each one counts
    // down and then blocks until the release.
    std::latch all_running(N);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // After what its tasks use, so that its end waits for them before those go.
    Runtime runtime;
    for (int i = 0; i < N; ++i)
        runtime.spawn([&] {
            all_running.count_down();
            released.wait();
        });
    // Twenty tasks that all wait at once can only meet if the pool grew past a small fixed size.
    EXPECT_TRUE(test::wait_for([&] { return all_running.try_wait(); }));
    // The tasks must be released before the runtime ends, because its end waits for them. The
    // check above is an EXPECT, so this line is reached even when the pool did not grow.
    release.set_value();

    auto value = runtime.run_blocking([] { return 41 + 1; });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 42);
    // An exception thrown by the work must come back as an error value with its message after
    // "task panicked: ", not propagate to the caller.
    auto failed = runtime.run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "task panicked: disk on fire");
}

TEST(CommandTableContents, NamesAreRegisteredOnceWithTheirKinds) {
    // The application's own table, unlike the echoing one built by argument_table.
    const auto& table = commands::command_table();
    struct Expect {
        const char* name;
        Kind kind;
    };
    for (auto e : {Expect{"cmd_log_diagnostic", Kind::Sync}, Expect{"cmd_read_text_file", Kind::Async},
                   Expect{"cmd_write_text_file", Kind::Sync}, Expect{"cmd_reset_launcher", Kind::Async},
                   Expect{"cmd_take_crash_events", Kind::Sync}, Expect{"cmd_stop_instance", Kind::Async},
                   Expect{"cmd_stop_minecraft", Kind::Async}, Expect{"cmd_get_system_ram_mb", Kind::Async},
                   Expect{"cmd_get_launch_status", Kind::Async}}) {
        SCOPED_TRACE(e.name);
        const Command* c = table.find(e.name);
        // Stops the test on a missing name, as the next lines dereference c.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->name, e.name);
        EXPECT_EQ(c->kind, e.kind);
    }
}

} // namespace
} // namespace tolvex::bridge
