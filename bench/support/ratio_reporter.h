#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>

namespace lanternix::bench {

// Prints the usual console table and keeps each benchmark's adjusted time and byte rate, so that
// a run can end by printing every figure beside the floor it measured itself.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the figures are read in logs as often as on a terminal.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    struct Figure {
        double nanosecondsPerIteration = 0;
        double bytesPerSecond = 0;
    };

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median")
                continue;
            Figure& f = m_figures[run.run_name.function_name +
                                  (run.run_name.args.empty() ? "" : "/" + run.run_name.args)];
            f.nanosecondsPerIteration =
                run.GetAdjustedRealTime() * (run.time_unit == benchmark::kNanosecond    ? 1.0
                                             : run.time_unit == benchmark::kMicrosecond ? 1e3
                                             : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                        : 1e9);
            if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end())
                f.bytesPerSecond = it->second.value;
        }
    }

    const Figure& figure(const std::string& name) const {
        static const Figure none;
        auto it = m_figures.find(name);
        return it == m_figures.end() ? none : it->second;
    }

private:
    std::map<std::string, Figure> m_figures;
};

} // namespace lanternix::bench
