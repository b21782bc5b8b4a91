// The ECM run before the sieve by expected time; the account is in
// siqs_pretest.h. The two timings are measured on one thread of Zen 5:
//   - the sieve (bench/bench_siqs.cpp, balanced semiprimes): 0.03 s at 40
//     digits, 0.16 s at 50, 1.2 s at 60, 8.7 s at 70, 60 s at 80, and from
//     the processor seconds of runs on 15 threads (which overstate one
//     thread's by a little) about 600 s at 90 and 5,000 s at 100;
//   - a curve (`vexolan -j 1 --b1 50000 --curves 64`, eight to a batch on the
//     IFMA lanes): about 0.44 ns * L^1.5 per product of residues, L the
//     piece's 52-bit limbs (3.5 ns at 4 limbs, 5 ns at 5, 6.6 ns at 6).
#include "factor/modern/siqs_pretest.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "factor/modern/ecm_params.h"

namespace modern {
namespace {

struct SieveTime {
    double digits;
    double seconds;
};
constexpr SieveTime kSieveTimes[] = {{20, 0.0005}, {30, 0.004}, {40, 0.03}, {50, 0.16}, {60, 1.2},
                                     {70, 8.7}, {80, 60}, {90, 600}, {100, 5000}};

// Rho's steps leave no factor below about this many digits.
constexpr int kSmallestFactorLeft = 11;
constexpr int kBatch = 8;
// The plan stops here whatever the sums say (a bound on a plan built of
// estimates).
constexpr int kMostBatches = 2000;

}  // namespace

double SiqsSecondsEstimate(double digits) {
    const std::size_t n = std::size(kSieveTimes);
    if (digits <= kSieveTimes[0].digits) return kSieveTimes[0].seconds;
    std::size_t i = 1;
    while (i + 1 < n && digits > kSieveTimes[i].digits) ++i;
    const SieveTime lo = kSieveTimes[i - 1], hi = kSieveTimes[i];
    const double f = (digits - lo.digits) / (hi.digits - lo.digits);
    return lo.seconds * std::pow(hi.seconds / lo.seconds, f);
}

double EcmCurveSecondsEstimate(int digits, std::uint64_t b1, std::uint64_t b2) {
    const double bits = digits * 3.3219280948873623;
    const double limbs = std::ceil((bits + 2) / 52);
    return EcmCurveWork(b1, b2) * 0.44e-9 * std::pow(limbs, 1.5);
}

namespace {

EcmPlan BuildPlan(int digits) {
    EcmPlan plan;
    const int largest = digits / 2;   // the smallest factor has at most half the digits
    if (largest < kSmallestFactorLeft) return plan;
    const double sieve = SiqsSecondsEstimate(digits);
    struct Size {
        int digits;
        double weight;   // the chance the piece has such a factor and the curves so far missed it
        double saving;   // the seconds its finding saves
    };
    std::vector<Size> sizes;
    for (int c = kSmallestFactorLeft; c <= largest; ++c)
        sizes.push_back({c, 1.0 - (c - 1.0) / c, sieve - SiqsSecondsEstimate(digits - c)});

    // Each B1 of the schedule up to the largest factor's size, with its
    // batch's cost and, per size, the chance a batch misses such a factor.
    struct Choice {
        EcmStep step;
        double batch_cost;
        std::vector<double> miss_batch;
        int batches = 0;
    };
    std::vector<Choice> choices;
    for (const EcmStep& step : EcmSchedule(40).steps) {
        if (step.digits > std::max(15, largest)) break;
        Choice choice{step, kBatch * EcmCurveSecondsEstimate(digits, step.b1, step.b2), {}};
        for (const Size& s : sizes)
            choice.miss_batch.push_back(std::pow(1 - EcmCurveProbability(s.digits, step.b1, step.b2), kBatch));
        choices.push_back(std::move(choice));
    }
    // Batch by batch, the B1 whose next batch saves the most per second it
    // costs, while that is more than it costs.
    for (int total = 0; total < kMostBatches; ++total) {
        Choice* best = nullptr;
        double best_ratio = 1;
        for (Choice& choice : choices) {
            double gain = 0;
            for (std::size_t i = 0; i < sizes.size(); ++i)
                gain += sizes[i].weight * (1 - choice.miss_batch[i]) * sizes[i].saving;
            if (gain / choice.batch_cost > best_ratio) best = &choice, best_ratio = gain / choice.batch_cost;
        }
        if (best == nullptr) break;
        for (std::size_t i = 0; i < sizes.size(); ++i) sizes[i].weight *= best->miss_batch[i];
        ++best->batches;
    }
    // Run in increasing B1: the cheap curves first, so that a small factor
    // costs little.
    for (const Choice& choice : choices)
        if (choice.batches > 0) {
            EcmStep step = choice.step;
            step.curves = static_cast<std::uint64_t>(choice.batches) * kBatch;
            plan.steps.push_back(step);
        }
    return plan;
}

}  // namespace

// A plan takes a millisecond or two (the probabilities' integrals), as much
// as the sieve at 30 digits: each size's is made once and kept.
EcmPlan EcmPlanBeforeSiqs(int digits) {
    static std::mutex mutex;
    static std::map<int, EcmPlan> made;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(digits);
    if (it == made.end()) it = made.emplace(digits, BuildPlan(digits)).first;
    return it->second;
}

}  // namespace modern
