#pragma once
// A decoder for Deflate64 ("enhanced deflate", ZIP method 9), which libarchive lists but cannot
// unpack. Deflate64 is Deflate with a 64 KiB window, length code 285 carrying 16 extra bits (lengths
// 3 to 65538) and distance codes 30 and 31 (distances up to 65536).
#include "core/common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex::common {

// Decodes one raw Deflate64 stream; `expected_size` only reserves memory and bounds the output.
// Fails with "Deflate64 data is damaged: {}" naming the fault. Any thread.
[[nodiscard]] Result<std::string> inflate64(std::string_view compressed, std::uint64_t expected_size);

} // namespace tolvex::common
