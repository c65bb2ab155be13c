#pragma once
// The files a detached start leaves in the data folder when nothing is left to remove them: the
// Java argument file (which holds the access token in clear), the start script, the pid file and
// the script's error log of a start whose launcher was killed before the wrapper ran, or whose
// wrapper was killed with the machine. The wrapper removes its own files when the game ends, and a
// start that fails removes them itself; a start that was cut short leaves them for good unless
// this sweep takes them.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tolvex::launch {

// How old the newest file of a launch id must be before the sweep takes the id's files when no pid
// file names a running game: far longer than any start needs them (the launcher gives the wrapper
// two seconds, Java reads its argument file as it starts, and the wrapper has read its script by
// then), so a start of another launcher process that is still on its way keeps them.
inline constexpr std::chrono::minutes StartFileAge{10};

// Marks `launch_id` as a start of this process, whose files the sweep never takes (the start
// removes them itself, on failure or once Java has read them, and the wrapper when the game ends),
// then sweeps the leftovers of the others. Called by the start before it writes its files. Any
// thread; blocking (lists the data folder).
void claim_start_files(std::string_view launch_id);

// Removes the start files of every launch id in `folder` (the data folder unless given) whose
// wrapper is gone: not a start of this process, no pid file naming a running process, and none of
// its files younger than StartFileAge by the system clock (a file dated in the future, after the
// clock was set back, counts as young). Returns how many files were removed; failures are passed
// over. Start-up and every start; any thread.
std::size_t sweep_start_leftovers();
std::size_t sweep_start_leftovers(const std::filesystem::path& folder);

} // namespace tolvex::launch
