// Benchmarks of ours beside GMP: each case registered twice ("NAME/vexolan",
// "NAME/gmp", three repetitions each), and a console reporter that keeps the
// best time per iteration of each and prints, after the runs, one line a
// case with both times and their ratio (ours over GMP's).
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class GmpRatioReporter : public benchmark::ConsoleReporter {
public:
    // what: the words of the ratio's heading ("conversion", "modern"); width:
    // the column of the case names.
    GmpRatioReporter(std::string what, int width) : what_(std::move(what)), width_(width) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
            const double perIteration = run.cpu_accumulated_time / double(run.iterations);
            const std::string name = run.run_name.function_name;
            auto known = seconds_.find(name);
            if (known == seconds_.end() || perIteration < known->second) seconds_[name] = perIteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios(const std::vector<std::string>& cases) const {
        std::printf("\nRatio (Vexolan %s time / GMP time):\n", what_.c_str());
        for (const std::string& name : cases) {
            auto ours = seconds_.find(name + "/vexolan");
            auto theirs = seconds_.find(name + "/gmp");
            if (ours == seconds_.end() || theirs == seconds_.end()) continue;
            std::printf("  %-*s %12.3f us  %12.3f us  ratio %5.2f\n", width_, name.c_str(), ours->second * 1e6,
                        theirs->second * 1e6, ours->second / theirs->second);
        }
    }

private:
    std::string what_;
    int width_;
    std::map<std::string, double> seconds_;
};

// body(state, gmp): the case's loop, GMP's side when gmp is true.
template <class F>
void RegisterPair(std::vector<std::string>& cases, const std::string& name, F body) {
    cases.push_back(name);
    benchmark::RegisterBenchmark((name + "/vexolan").c_str(), [body](benchmark::State& s) { body(s, false); })
        ->Repetitions(3);
    benchmark::RegisterBenchmark((name + "/gmp").c_str(), [body](benchmark::State& s) { body(s, true); })
        ->Repetitions(3);
}

}  // namespace bench
