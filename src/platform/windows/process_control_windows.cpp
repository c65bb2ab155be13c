// Process checks, process trees, the memory query, window activation and the detached start on
// Windows, through the Win32 API itself rather than tasklist, taskkill and PowerShell: no console
// program is started for a liveness check, and nothing depends on a tool's output language.
#include "platform/process_control.hpp"

#include "platform/windows/process_tree_windows.hpp"
#include "platform/windows/win_util.hpp"

#include <shellapi.h>

#include <fmt/format.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace tolvex::platform {
namespace {

using win::Handle;

// Windows ignores the two low bits of a process id when opening a process, so "pid + 1" would open
// the process "pid"; the id the handle really has must be the one asked for.
Handle open_process(std::uint32_t pid, DWORD access) {
    if (pid == 0) return {};
    // GetProcessId needs the query right.
    Handle h(::OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (h && ::GetProcessId(h.get()) != pid) return {};
    return h;
}

bool has_ended(HANDLE process) { return ::WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

std::optional<std::uint64_t> creation_time_100ns(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Every process with its parent id, from one snapshot of the system's process list.
std::vector<win::ListedProcess> list_processes() {
    std::vector<win::ListedProcess> out;
    Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = ::Process32FirstW(snap.get(), &e); more; more = ::Process32NextW(snap.get(), &e)) {
        if (e.th32ProcessID == 0 || e.th32ProcessID == e.th32ParentProcessID) continue;
        out.push_back({.pid = e.th32ProcessID, .parent = e.th32ParentProcessID, .created = std::nullopt});
    }
    return out;
}

// Every process's parent id, from one snapshot of the system's process list.
std::multimap<std::uint32_t, std::uint32_t> children_by_parent(std::map<std::uint32_t, std::uint32_t>* parent_of = nullptr) {
    std::multimap<std::uint32_t, std::uint32_t> out;
    for (const auto& p : list_processes()) {
        out.emplace(p.parent, p.pid);
        if (parent_of) (*parent_of)[p.pid] = p.parent;
    }
    return out;
}

// A process keeps the id of its parent after the parent has ended, and Windows reuses ids, so a
// process only counts as a child when it was created after the parent it names.
bool born_after(std::uint32_t child, std::uint64_t parent_created) {
    Handle h = open_process(child, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!h) return false;
    auto created = creation_time_100ns(h.get());
    return created && *created >= parent_created;
}

// The pid with its descendants, each with its creation time, the pid first.
std::vector<win::TreeMember> descendants_with_times(std::uint32_t pid) {
    Handle root = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
    if (!root || has_ended(root.get())) return {};
    auto children = children_by_parent();
    std::vector<win::TreeMember> out{{.pid = pid, .created = creation_time_100ns(root.get()).value_or(0)}};
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto [lo, hi] = children.equal_range(out[i].pid);
        const std::uint64_t parent_created = out[i].created;
        for (auto it = lo; it != hi; ++it) {
            std::uint32_t child = it->second;
            if (win::find_member(out, child) || !born_after(child, parent_created)) continue;
            Handle h = open_process(child, PROCESS_QUERY_LIMITED_INFORMATION);
            out.push_back({.pid = child, .created = h ? creation_time_100ns(h.get()).value_or(0) : 0});
        }
    }
    return out;
}

std::vector<std::uint32_t> pids_of(const std::vector<win::TreeMember>& members) {
    std::vector<std::uint32_t> out;
    out.reserve(members.size());
    for (const auto& m : members) out.push_back(m.pid);
    return out;
}

// Terminates one process; one that has ended meanwhile, or is ending, is not a failure.
Status terminate(std::uint32_t pid) {
    Handle h = open_process(pid, PROCESS_TERMINATE | SYNCHRONIZE);
    if (!h) {
        DWORD code = ::GetLastError();
        if (code == ERROR_INVALID_PARAMETER || code == ERROR_SUCCESS) return ok(); // gone already
        return fail(win::error_text(code));
    }
    if (!::TerminateProcess(h.get(), 1)) {
        DWORD code = ::GetLastError();
        // The console host Windows gives a console program refuses to be terminated and ends by
        // itself once the program it serves has gone.
        if (::WaitForSingleObject(h.get(), 2000) == WAIT_OBJECT_0) return ok();
        return fail(win::error_text(code));
    }
    return ok();
}

// Brings the top-level window of `pid` to the front, restoring it when minimized; with no such
// window, the first visible window whose title starts with `title_prefix` (when given).
struct WindowSearch {
    DWORD pid;
    std::wstring_view title_prefix;
    HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND hwnd, LPARAM param) {
    auto* s = reinterpret_cast<WindowSearch*>(param);
    if (!::IsWindowVisible(hwnd) || ::GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
    if (s->pid != 0) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hwnd, &owner);
        if (owner != s->pid) return TRUE;
    } else {
        wchar_t title[256];
        int n = ::GetWindowTextW(hwnd, title, 256);
        if (n < static_cast<int>(s->title_prefix.size()) ||
            std::wstring_view(title, static_cast<std::size_t>(n)).substr(0, s->title_prefix.size()) != s->title_prefix)
            return TRUE;
    }
    s->found = hwnd;
    return FALSE;
}

bool bring_to_front(HWND hwnd) {
    if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
    else ::ShowWindow(hwnd, SW_SHOW);
    return ::SetForegroundWindow(hwnd) != FALSE;
}

// The activation runs a few passes in the background; one thread at a time, owned by the process
// and stopped and joined at exit.
struct Activator {
    std::mutex mutex;
    std::jthread worker;
};
Activator& activator() {
    static Activator a;
    return a;
}

} // namespace

bool activate_process_window(std::uint32_t pid) {
    WindowSearch s{pid, {}};
    ::EnumWindows(match_window, reinterpret_cast<LPARAM>(&s));
    return s.found && bring_to_front(s.found);
}

bool is_process_running(std::uint32_t pid) {
    Handle h = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
    if (!h) {
        // A process of another user or of the system exists even though it cannot be opened.
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    return !has_ended(h.get());
}

std::optional<ProcessIdentity> process_identity(std::uint32_t pid) {
    Handle h = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
    if (!h || has_ended(h.get())) return std::nullopt;
    ProcessIdentity id;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(h.get(), 0, image.data(), &size)) return std::nullopt;
    image.resize(size);
    id.image = win::narrow(std::filesystem::path(image).filename().wstring());
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    id.started_at = win::unix_seconds(created);
    id.start_mark = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    std::map<std::uint32_t, std::uint32_t> parent_of;
    (void)children_by_parent(&parent_of);
    if (auto it = parent_of.find(pid); it != parent_of.end()) id.parent = it->second;
    return id;
}

std::optional<std::uint64_t> process_start_mark(std::uint32_t pid) {
    Handle h = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
    if (!h || has_ended(h.get())) return std::nullopt;
    return creation_time_100ns(h.get());
}

std::optional<bool> process_has_loaded(std::uint32_t, std::string_view) { return std::nullopt; }

std::string boot_id() { return {}; }

void step_wall_clock_for_tests(std::int64_t) {}

std::vector<std::uint32_t> process_tree(std::uint32_t pid) { return pids_of(descendants_with_times(pid)); }

Status kill_process_tree(std::uint32_t pid) {
    // Windows cannot freeze a tree in one step, so the members are ended from the root down, and
    // the list is taken again until no new descendant appears: one started by a member between the
    // listing and its end is found in the next round.
    std::vector<win::TreeMember> done;
    auto is_done = [&](std::uint32_t p) { return win::find_member(done, p) != nullptr; };
    for (int round = 0; round < 5; ++round) {
        auto tree = descendants_with_times(pid);
        if (tree.empty() && round == 0) return ok();
        // Once the root has ended, its id may be another process's already: that is no tree of ours.
        if (round > 0 && (tree.empty() || tree.front().created != done.front().created)) tree.clear();
        bool fresh = false;
        for (const auto& m : tree) {
            if (is_done(m.pid)) continue;
            fresh = true;
            if (auto s = terminate(m.pid); !s) return s;
            done.push_back(m);
        }
        // Ended members' descendants are found through their recorded parent ids, with their
        // creation times, so a process that merely names a reused id is left alone.
        auto listed = list_processes();
        for (auto& p : listed) {
            if (!is_done(p.parent) && !is_done(p.pid)) continue;
            if (Handle h = open_process(p.pid, PROCESS_QUERY_LIMITED_INFORMATION)) p.created = creation_time_100ns(h.get());
        }
        for (const auto& m : win::left_behind(done, listed)) {
            fresh = true;
            if (auto s = terminate(m.pid); !s) return s;
            done.push_back(m);
        }
        if (!fresh) break;
    }
    return ok();
}

namespace win {

const TreeMember* find_member(const std::vector<TreeMember>& members, std::uint32_t pid) {
    auto it = std::ranges::find(members, pid, &TreeMember::pid);
    return it == members.end() ? nullptr : &*it;
}

std::vector<TreeMember> left_behind(const std::vector<TreeMember>& ended, const std::vector<ListedProcess>& listed) {
    std::vector<TreeMember> out;
    for (const auto& p : listed) {
        if (find_member(ended, p.pid) || !p.created) continue;
        const TreeMember* parent = find_member(ended, p.parent);
        if (!parent || *p.created < parent->created) continue;
        // The member's id held again by a process created at another time: a new process.
        const bool id_reused = std::ranges::any_of(listed, [&](const ListedProcess& q) {
            return q.pid == parent->pid && q.created && *q.created != parent->created;
        });
        if (id_reused || find_member(out, p.pid)) continue;
        out.push_back({.pid = p.pid, .created = *p.created});
    }
    return out;
}

} // namespace win

std::optional<std::uint64_t> total_memory_mb() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
    return status.ullTotalPhys >> 20;
}

void activate_game_window(std::uint32_t pid) {
    auto& a = activator();
    std::lock_guard lock(a.mutex);
    // A newer start's activation replaces the earlier one.
    a.worker = std::jthread([pid](std::stop_token stop) {
        for (int pass = 0; pass < 8 && !stop.stop_requested(); ++pass) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (activate_process_window(pid)) return;
            WindowSearch s{0, L"Minecraft"};
            ::EnumWindows(match_window, reinterpret_cast<LPARAM>(&s));
            if (s.found && bring_to_front(s.found)) return;
        }
    });
}

Result<DetachedProcess> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::wstring cmd = win::command_line(program, args);
    std::wstring app = win::wide(program);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No console window, a process group of its own (a Ctrl+C of the launcher's console does not
    // reach it), no inherited handle, and out of the launcher's job where the job allows it, so the
    // game outlives the launcher even when the launcher's job ends its members.
    DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    BOOL started = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags | CREATE_BREAKAWAY_FROM_JOB,
                                    nullptr, nullptr, &si, &pi);
    if (!started && ::GetLastError() == ERROR_ACCESS_DENIED)
        started = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi);
    if (!started) return fail(win::last_error_text());
    ::CloseHandle(pi.hThread);
    const DetachedProcess out{.pid = pi.dwProcessId, .start_mark = creation_time_100ns(pi.hProcess).value_or(0)};
    ::CloseHandle(pi.hProcess);
    return out;
}

Result<DetachedProcess> spawn_self_detaching(const std::string& program, const std::vector<std::string>& args) {
    return spawn_detached(program, args);
}

bool detached_process_alive(const DetachedProcess& process) {
    auto mark = process_start_mark(process.pid);
    return mark && (process.start_mark == 0 || *mark == process.start_mark);
}

Status end_detached_process(const DetachedProcess& process) {
    if (!detached_process_alive(process)) return ok();
    return kill_process_tree(process.pid);
}

Status start_through_shell(const std::string& program, const std::vector<std::string>& args) {
    std::wstring file = win::wide(program);
    std::wstring parameters;
    for (const auto& a : args) {
        if (!parameters.empty()) parameters += L' ';
        parameters += win::quote_argument(win::wide(a));
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process handle tells that the program really started; no window of ours owns the prompt.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return fail(win::last_error_text());
    if (info.hProcess) ::CloseHandle(info.hProcess);
    return ok();
}

} // namespace tolvex::platform
