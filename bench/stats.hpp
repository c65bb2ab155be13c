#pragma once
// Small helpers the benchmarks share.
#include <algorithm>
#include <vector>

namespace tolvex::bench {

// The middle value (the upper one of an even count).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace tolvex::bench
