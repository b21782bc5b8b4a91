// Timings of the one seam between the two arithmetics beside GMP on the same
// values in the same run:
//   ToLimbs    base-10^7 digits to 64-bit limbs (ClassicDigitsToLimbs) against
//              GMP's mpn_set_str from one byte per decimal figure (the same
//              change of base: decimal to binary);
//   ToDigits   64-bit limbs to base-10^7 digits (LimbsToClassicDigits, which
//              works in place on a copy of the limbs) against mpn_get_str to
//              decimal figures (which also takes a copy it may overwrite).
// Sizes: 20, 100, 1,000, 5,001 and 10,003 decimal digits. After the runs a
// summary gives per case the ratio (our time) / (GMP time); of the
// repetitions the fastest counts. GMP's conversions are subquadratic above
// some thousand digits; ours are quadratic, which the program's sizes allow.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/gmp_ratio.h"
#include "factor/modern/convert.h"

namespace {

std::mt19937_64 engine(20261225);

struct Operands {
    std::vector<Digit> digits;            // base 10^7, least significant first
    std::vector<unsigned char> figures;   // one per decimal figure, most significant first
    std::vector<modern::Limb> limbs;      // the value
    explicit Operands(int decimalDigits) {
        figures.resize(static_cast<std::size_t>(decimalDigits));
        for (auto& f : figures) f = static_cast<unsigned char>(engine() % 10);
        figures[0] = 1 + static_cast<unsigned char>(engine() % 9);
        // Base 10^7 digits from the figures, seven at a time from the right.
        for (int end = decimalDigits; end > 0; end -= 7) {
            Digit d = 0;
            for (int i = std::max(0, end - 7); i < end; ++i) d = d * 10 + figures[static_cast<std::size_t>(i)];
            digits.push_back(d);
        }
        limbs.resize(modern::LimbsForDigits(static_cast<int>(digits.size())));
        limbs.resize(modern::ClassicDigitsToLimbs(digits.data(), static_cast<int>(digits.size()), limbs.data()));
    }
};

void ToLimbs(benchmark::State& state, int decimalDigits, bool gmp) {
    const Operands o(decimalDigits);
    std::vector<mp_limb_t> out(o.limbs.size() + 2);
    std::vector<modern::Limb> ours(modern::LimbsForDigits(static_cast<int>(o.digits.size())));
    for (auto _ : state) {
        if (gmp)
            benchmark::DoNotOptimize(mpn_set_str(out.data(), o.figures.data(), o.figures.size(), 10));
        else
            benchmark::DoNotOptimize(
                modern::ClassicDigitsToLimbs(o.digits.data(), static_cast<int>(o.digits.size()), ours.data()));
        benchmark::ClobberMemory();
    }
}

void ToDigits(benchmark::State& state, int decimalDigits, bool gmp) {
    const Operands o(decimalDigits);
    std::vector<modern::Limb> work(o.limbs.size() + 1);
    std::vector<unsigned char> figures(static_cast<std::size_t>(decimalDigits) + 24);
    std::vector<Digit> digits(modern::DigitsForLimbs(o.limbs.size()));
    for (auto _ : state) {
        std::copy(o.limbs.begin(), o.limbs.end(), work.begin());
        if (gmp)
            benchmark::DoNotOptimize(mpn_get_str(figures.data(), 10, reinterpret_cast<mp_limb_t*>(work.data()),
                                                 static_cast<mp_size_t>(o.limbs.size())));
        else
            benchmark::DoNotOptimize(modern::LimbsToClassicDigits(work.data(), o.limbs.size(), digits.data()));
        benchmark::ClobberMemory();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> cases;
    for (int digits : {20, 100, 1000, 5001, 10003})
        bench::RegisterPair(cases, "ToLimbs/" + std::to_string(digits) + "digits",
                     [digits](benchmark::State& s, bool g) { ToLimbs(s, digits, g); });
    for (int digits : {20, 100, 1000, 5001, 10003})
        bench::RegisterPair(cases, "ToDigits/" + std::to_string(digits) + "digits",
                     [digits](benchmark::State& s, bool g) { ToDigits(s, digits, g); });
    benchmark::Initialize(&argc, argv);
    bench::GmpRatioReporter reporter("conversion", 24);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(cases);
    benchmark::Shutdown();
    return 0;
}
