#pragma once
// The first paint of a short and a long list, both in every iteration, one after the other: a
// busy moment of the machine weighs on both alike, where two runs one after the other can each
// meet a different machine. The reporter keeps the mean of each length, in milliseconds.

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// `paint` opens a list on the rows given and paints it once, returning the seconds that took.
template <class Rows, class Paint>
void firstPaintOfBoth(benchmark::State &state, const Rows &small, const Rows &large, Paint paint)
{
    double smallSeconds = 0;
    double largeSeconds = 0;
    for (auto _ : state) {
        const double s = paint(small);
        QCoreApplication::processEvents();
        const double l = paint(large);
        QCoreApplication::processEvents();
        smallSeconds += s;
        largeSeconds += l;
        state.SetIterationTime(s + l);
    }
    state.counters["100_ms"] = benchmark::Counter(smallSeconds * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["10000_ms"] = benchmark::Counter(largeSeconds * 1e3, benchmark::Counter::kAvgIterations);
}

class BothLengths : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.iterations <= 0 || r.run_type != Run::RT_Iteration)
                continue;
            times["small"] = r.counters.at("100_ms").value;
            times["large"] = r.counters.at("10000_ms").value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};
