#pragma once
// What was made from a file, kept by the file's path and identity (size, modification and change
// times, device and inode), so that work done on a file that has not changed since is not done
// again. The quick-join list is asked for every 5 s and the game's files rarely change between two
// asks. Process-wide; any thread.
//
// An identity stands for the file's content only once its modification time is some seconds old:
// a file system with whole-second (FAT: two-second) times gives a file rewritten with the same size
// within the step of its clock the same identity, change time included, so a value made from the
// file while its time was that young is made again on the next call.
#include "core/common/files.hpp"
#include "core/servers/clock.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tolvex::servers {

// How old a file's modification time must be, by the wall clock (wall_now) when the file was read,
// for its identity to stand for its content: FAT's two-second step, and a second for the clock of
// a network share, which sets the times of its files.
inline constexpr std::chrono::seconds IdentitySettleTime{3};

// Whether `identity`, read at `read_at`, stands for the file's content (see above): its
// modification time lies at least IdentitySettleTime before `read_at`.
[[nodiscard]] bool identity_settled(const common::FileIdentity& identity, std::chrono::system_clock::time_point read_at);

// The identity of a file as the memos compare it. The system's own, unless a test put a view in
// place (set_identity_view) that answers what a file system with coarser times would report for
// it. Any thread.
using IdentityView = std::function<common::FileIdentity(const common::FileIdentity&)>;
[[nodiscard]] common::FileIdentity viewed_identity(const common::FileIdentity& identity);
// Puts `view` in place (empty: none) and answers the one before. Any thread.
IdentityView set_identity_view(IdentityView view);

template <class T> class IdentityMemo {
public:
    // At most `max_entries` values, and values of at most `max_bytes` by `cost` in sum; a put past
    // either bound empties the memo first (what is still in use is made again once).
    IdentityMemo(std::size_t max_entries, std::size_t max_bytes, std::function<std::size_t(const T&)> cost)
        : m_max_entries(max_entries), m_max_bytes(max_bytes), m_cost(std::move(cost)) {}

    // The value made from the file at `key` when it had the identity `seen`.
    [[nodiscard]] std::optional<T> find(const std::string& key, const common::FileIdentity& seen) const {
        const common::FileIdentity identity = viewed_identity(seen);
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end() || it->second.identity != identity)
            return std::nullopt;
        return it->second.value;
    }

    // Keeps `value`, made from the file at `key` as it was when opened (`identity`), when that
    // identity is settled by the wall clock now (the file was read just before); otherwise the value
    // is not kept and the file is read again on the next call.
    void put(const std::string& key, const common::FileIdentity& opened, T value) {
        const common::FileIdentity identity = viewed_identity(opened);
        const bool settled = identity_settled(identity, wall_now());
        const std::size_t cost = m_cost(value);
        std::lock_guard lock(m_mutex);
        if (auto it = m_entries.find(key); it != m_entries.end()) {
            m_bytes -= m_cost(it->second.value);
            m_entries.erase(it);
        }
        if (!settled)
            return;
        if (m_entries.size() >= m_max_entries || m_bytes + cost > m_max_bytes) {
            m_entries.clear();
            m_bytes = 0;
        }
        m_entries.emplace(key, Entry{identity, std::move(value)});
        m_bytes += cost;
    }

private:
    struct Entry {
        common::FileIdentity identity;
        T value;
    };
    std::size_t m_max_entries;
    std::size_t m_max_bytes;
    std::function<std::size_t(const T&)> m_cost;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::size_t m_bytes = 0;
};

} // namespace tolvex::servers
