#pragma once
// The message a second start hands to the first instance, the same on every platform: one line of
// JSON {"args": [...], "cwd": "..."} ended by a line feed.
#include "platform/single_instance.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvex::platform {

[[nodiscard]] std::string encode_second_start(const std::vector<std::string>& args, const std::string& cwd);
// Reads the message up to its first line feed. An unreadable message still is a second start (the
// window comes back either way), with no arguments and no working folder.
[[nodiscard]] SecondStart decode_second_start(std::string_view data);

} // namespace tolvex::platform
