// Timings of the product, the long division, the modular power (a Fermat
// test) and the square root, each beside GMP's equivalent on the same values
// in the same run. After the runs a summary gives, per case, the ratio
// (Vexolan time) / (GMP time).
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "arith/kernels/simd.h"

namespace {

std::mt19937_64 engine(20261222);

// A random number of exactly `figures` decimal figures (odd when asked).
std::string RandomFigures(int figures, bool odd) {
    std::string text(figures, '0');
    text[0] = static_cast<char>('1' + engine() % 9);
    for (int i = 1; i < figures; ++i) text[i] = static_cast<char>('0' + engine() % 10);
    if (odd) text.back() = static_cast<char>('1' + 2 * (engine() % 5));
    return text;
}

// A random number of `digits` base-10^7 digits, the top one not 0.
std::string RandomDigits(int digits) { return RandomFigures(7 * (digits - 1) + 1 + engine() % 7, false); }

void SetBoth(MPInt& x, mpz_t g, const std::string& decimal) {
    std::int16_t used = 0;
    x.ReadDecimal(decimal, used);
    mpz_set_str(g, decimal.c_str(), 10);
}

struct Pair {
    MPInt a, b, r, q;
    mpz_t ga, gb, gr, gq;
    Pair(int capacity) : a(capacity), b(capacity), r(capacity), q(capacity) {
        mpz_inits(ga, gb, gr, gq, nullptr);
    }
    ~Pair() { mpz_clears(ga, gb, gr, gq, nullptr); }
};

// --- products ---

void Product(benchmark::State& state, int digits, int resultCap, bool gmp) {
    Pair p(resultCap);
    SetBoth(p.a, p.ga, RandomDigits(digits));
    SetBoth(p.b, p.gb, RandomDigits(digits));
    for (auto _ : state) {
        if (gmp) {
            mpz_mul(p.gr, p.ga, p.gb);
            benchmark::DoNotOptimize(p.gr->_mp_d);
        } else {
            p.r.SetProduct(p.a, p.b);
            benchmark::DoNotOptimize(p.r.digits);
        }
    }
}

// Two numbers of exactly 5,001 decimal figures: the product fits 1429 digits.
void Product5001(benchmark::State& state, bool gmp) {
    Pair p(kWorkCapacity);
    SetBoth(p.a, p.ga, RandomFigures(5001, false));
    SetBoth(p.b, p.gb, RandomFigures(5001, false));
    for (auto _ : state) {
        if (gmp) {
            mpz_mul(p.gr, p.ga, p.gb);
            benchmark::DoNotOptimize(p.gr->_mp_d);
        } else {
            p.r.SetProduct(p.a, p.b);
            benchmark::DoNotOptimize(p.r.digits);
        }
    }
}

// --- division 2n by n ---

void DivMod(benchmark::State& state, int n, bool gmp) {
    Pair p(2 * n + 2);
    SetBoth(p.a, p.ga, RandomDigits(2 * n));
    SetBoth(p.b, p.gb, RandomDigits(n));
    for (auto _ : state) {
        if (gmp) {
            mpz_tdiv_qr(p.gq, p.gr, p.ga, p.gb);
            benchmark::DoNotOptimize(p.gr->_mp_d);
        } else {
            p.q.SetDivMod(p.a, p.b, p.r);
            benchmark::DoNotOptimize(p.r.digits);
        }
    }
}

// --- Fermat test: 3^(N-1) mod N ---

void Fermat(benchmark::State& state, int figures, bool gmp) {
    Pair p(kWorkCapacity);
    SetBoth(p.b, p.gb, RandomFigures(figures, true));   // N
    mpz_sub_ui(p.ga, p.gb, 1);                            // N - 1
    p.a.SetTo(p.b);
    p.a.AddSmall(-1.0f);
    MPInt three(1);
    three.SetSmall(3.0f);
    mpz_t gthree;
    mpz_init_set_ui(gthree, 3);
    for (auto _ : state) {
        if (gmp) {
            mpz_powm(p.gr, gthree, p.ga, p.gb);
            benchmark::DoNotOptimize(p.gr->_mp_d);
        } else {
            MPModulus->SetTo(p.b);
            p.r.SetPower(three, p.a);
            MPModulus->SetZero();
            benchmark::DoNotOptimize(p.r.digits);
        }
    }
    mpz_clear(gthree);
}

// --- square root of a 1429-digit number ---

void Sqrt(benchmark::State& state, int digits, bool gmp) {
    Pair p(kWorkCapacity);
    SetBoth(p.a, p.ga, RandomDigits(digits));
    for (auto _ : state) {
        if (gmp) {
            mpz_sqrtrem(p.gq, p.gr, p.ga);
            benchmark::DoNotOptimize(p.gr->_mp_d);
        } else {
            p.q.SetSqrt(p.a, p.r);
            benchmark::DoNotOptimize(p.r.digits);
        }
    }
}

// Collects the time per iteration of every run, to print the ratios at the
// end; of repeated runs the fastest counts, the one least disturbed by other
// work on the machine.
class RatioReporter : public benchmark::ConsoleReporter {
public:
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
        std::printf("\nRatio (Vexolan time / GMP time), %s kernels:\n",
                    kernels::SimdInUse() ? "AVX2" : "baseline");
        for (const std::string& name : cases) {
            auto ours = seconds_.find(name + "/vexolan");
            auto theirs = seconds_.find(name + "/gmp");
            if (ours == seconds_.end() || theirs == seconds_.end()) continue;
            std::printf("  %-36s %8.2f us  %8.2f us  ratio %5.2f\n", name.c_str(),
                        ours->second * 1e6, theirs->second * 1e6, ours->second / theirs->second);
        }
    }

private:
    std::map<std::string, double> seconds_;
};

template <class F>
void RegisterPair(std::vector<std::string>& cases, const std::string& name, F body) {
    cases.push_back(name);
    benchmark::RegisterBenchmark((name + "/vexolan").c_str(),
                                 [body](benchmark::State& s) { body(s, false); })
        ->Repetitions(3);
    benchmark::RegisterBenchmark((name + "/gmp").c_str(),
                                 [body](benchmark::State& s) { body(s, true); })
        ->Repetitions(3);
}

}  // namespace

int main(int argc, char** argv) {
    MPStartUp();
    static MPWorkspace workspace;
    workspace.Init(kWorkCapacity);

    std::vector<std::string> cases;
    RegisterPair(cases, "SetProduct/143x143", [](benchmark::State& s, bool g) { Product(s, 143, kWorkCapacity, g); });
    RegisterPair(cases, "SetProduct/715x715", [](benchmark::State& s, bool g) { Product5001(s, g); });
    RegisterPair(cases, "SetProduct/1429x1429", [](benchmark::State& s, bool g) { Product(s, 1429, 2858, g); });
    RegisterPair(cases, "SetDivMod/286by143", [](benchmark::State& s, bool g) { DivMod(s, 143, g); });
    RegisterPair(cases, "SetDivMod/1428by714", [](benchmark::State& s, bool g) { DivMod(s, 714, g); });
    RegisterPair(cases, "Fermat/100figures", [](benchmark::State& s, bool g) { Fermat(s, 100, g); });
    RegisterPair(cases, "Fermat/1000figures", [](benchmark::State& s, bool g) { Fermat(s, 1000, g); });
    RegisterPair(cases, "Fermat/2000figures", [](benchmark::State& s, bool g) { Fermat(s, 2000, g); });
    RegisterPair(cases, "Fermat/5001figures", [](benchmark::State& s, bool g) { Fermat(s, 5001, g); });
    RegisterPair(cases, "SetSqrt/1429", [](benchmark::State& s, bool g) { Sqrt(s, 1429, g); });

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(cases);
    benchmark::Shutdown();
    return 0;
}
