#pragma once
// The dependency walk shared by the installer and the install plan.
//
// Both visit projects depth first from a stack (last in, first out), each id once, and stop at the
// first project that fails. Asking the catalogue one project at a time in that order makes a deep
// tree as slow as its request count times the latency, so the walk fetches a whole level at once
// instead: the ids of the start stack, then every id those name that was not fetched yet, and so
// on. After each level the depth-first visit is replayed over what has arrived; it ends as soon as
// it can tell the outcome (every visited id fetched, or a failing id reached). The visit order, the
// result and the failure message are therefore the ones of the one-at-a-time walk; only ids that
// walk would never have reached may also have been asked for. Each id is fetched at most once.
#include "core/common/parallel.hpp"
#include "core/common/result.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvex::catalogue::detail {

template <class Node>
struct Visit {
    std::string id;
    Node node;
};

// `fetch(id)` asks the catalogue about one id (it runs on up to `concurrency` threads at once);
// `deps(node)` names the ids the node pushes, in push order. Answers the visits in visiting order,
// or the failure of the first failing id in that order.
template <class Node>
Result<std::vector<Visit<Node>>> walk_dependencies(const std::vector<std::string>& start_stack,
                                                   std::size_t concurrency,
                                                   const std::function<Result<Node>(const std::string&)>& fetch,
                                                   const std::function<const std::vector<std::string>&(const Node&)>& deps) {
    std::map<std::string, Result<Node>> fetched;
    std::set<std::string> queued;
    std::vector<std::string> level;
    for (const auto& id : start_stack)
        if (queued.insert(id).second) level.push_back(id);

    for (;;) {
        std::vector<std::optional<Result<Node>>> answers(level.size());
        common::parallel_for(level.size(), concurrency, [&](std::size_t i) { answers[i] = fetch(level[i]); });
        for (std::size_t i = 0; i < level.size(); ++i) fetched.emplace(level[i], std::move(*answers[i]));

        // Replay the depth-first visit over what has arrived.
        std::vector<std::string> stack = start_stack;
        std::set<std::string> visited;
        std::vector<Visit<Node>> visits;
        bool complete = true;
        while (!stack.empty()) {
            std::string id = std::move(stack.back());
            stack.pop_back();
            if (!visited.insert(id).second) continue;
            auto it = fetched.find(id);
            if (it == fetched.end()) {
                complete = false;
                break;
            }
            if (!it->second) return fail(it->second.error());
            visits.push_back({id, *it->second});
            for (const auto& dep : deps(*it->second)) stack.push_back(dep);
        }
        if (complete) return visits;

        // The next level: every id a fetched node names that has not been asked for yet.
        std::vector<std::string> next;
        for (const auto& id : level) {
            const auto& answer = fetched.at(id);
            if (!answer) continue;
            for (const auto& dep : deps(*answer))
                if (queued.insert(dep).second) next.push_back(dep);
        }
        level = std::move(next);
    }
}

} // namespace tolvex::catalogue::detail
