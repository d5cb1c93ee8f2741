#pragma once
// Keeps the fastest round of each benchmark, the least disturbed by the machine; benchmarks
// register several alternating rounds, so a busy moment weighs on every side alike.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class BestTimes : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> best;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name.substr(0, run.run_name.function_name.find('/'));
            const double time = run.GetAdjustedRealTime();
            auto it = best.find(name);
            if (it == best.end() || time < it->second)
                best[name] = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};
