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

// The middle value (the upper one of an even count); 0 for none.
template <typename T> double median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : double(values[values.size() / 2]);
}

} // namespace lanternix::bench
