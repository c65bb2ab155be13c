#pragma once
// What was made from a file, kept by the file's path and identity (size, modification and change
// times, device and inode), so that work done on a file that has not changed since is not done
// again. The quick-join list is asked for every 5 s and the game's files rarely change between two
// asks. Process-wide; any thread.
#include "core/common/files.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tolvex::servers {

template <class T> class IdentityMemo {
public:
    // At most `max_entries` values, and values of at most `max_bytes` by `cost` in sum; a put past
    // either bound empties the memo first (what is still in use is made again once).
    IdentityMemo(std::size_t max_entries, std::size_t max_bytes, std::function<std::size_t(const T&)> cost)
        : m_max_entries(max_entries), m_max_bytes(max_bytes), m_cost(std::move(cost)) {}

    // The value made from the file at `key` when it had the identity `seen`.
    [[nodiscard]] std::optional<T> find(const std::string& key, const common::FileIdentity& seen) const {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end() || it->second.identity != seen)
            return std::nullopt;
        return it->second.value;
    }

    // Keeps `value`, made from the file at `key` as it was when opened (`identity`).
    void put(const std::string& key, const common::FileIdentity& identity, T value) {
        const std::size_t cost = m_cost(value);
        std::lock_guard lock(m_mutex);
        if (auto it = m_entries.find(key); it != m_entries.end()) {
            m_bytes -= m_cost(it->second.value);
            m_entries.erase(it);
        }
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
