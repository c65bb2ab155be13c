#pragma once
// The rule by which the Windows tree stop takes the processes an ended member of the tree left
// behind. Windows keeps a process's parent id after the parent has ended and reuses ids, so an id
// alone names no one: a process counts as left behind only when it was created after the member it
// names, and not while a new process holds the member's id (its children are its own).
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvex::platform::win {

struct TreeMember {
    std::uint32_t pid = 0;
    std::uint64_t created = 0; // creation time, 100 ns units
};

struct ListedProcess {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;
    std::optional<std::uint64_t> created; // none when it could not be read (it has ended)
};

// The member of `members` with the id `pid`, or null.
[[nodiscard]] const TreeMember* find_member(const std::vector<TreeMember>& members, std::uint32_t pid);

// The processes of `listed` whose named parent is one of `ended`, by the rule above, each with its
// creation time; none of `ended` itself. Pure.
[[nodiscard]] std::vector<TreeMember> left_behind(const std::vector<TreeMember>& ended,
                                                  const std::vector<ListedProcess>& listed);

} // namespace tolvex::platform::win
