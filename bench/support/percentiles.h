#pragma once

#include <QtGlobal>
#include <algorithm>
#include <vector>

namespace lanternix::bench {

struct Percentiles {
    double medianUs = 0;
    double p95Us = 0;
};

// Median and 95th percentile of latencies given in nanoseconds.
inline Percentiles percentiles(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    if (ns.empty())
        return {};
    return {ns[ns.size() / 2] / 1e3, ns[std::min(ns.size() - 1, ns.size() * 95 / 100)] / 1e3};
}

} // namespace lanternix::bench
