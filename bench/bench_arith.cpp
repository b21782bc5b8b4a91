// Timings of the product, the long division, the modular power (a Fermat
// test) and the square root, on every kernel shape the processor runs, each
// beside GMP's equivalent on the same values in the same run. The program
// pins itself to the one core it starts on; every case is repeated and the
// median counts. After the runs a table gives, per case and shape, the ratio
// (Vexolan time) / (GMP time).
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "arith/kernels/simd.h"
#include "bench/processor.h"

namespace {

using bench::ProcessorName;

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

// --- division of a number of `figures` figures by one of `divisorFigures` ---

void DivMod(benchmark::State& state, int figures, int divisorFigures, bool gmp) {
    Pair p(figures / 7 + 2);
    SetBoth(p.a, p.ga, RandomFigures(figures, false));
    SetBoth(p.b, p.gb, RandomFigures(divisorFigures, false));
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
// end; of the repeated runs the median counts.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
            seconds_[run.run_name.function_name].push_back(run.cpu_accumulated_time / double(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios(const std::vector<std::string>& cases, const std::vector<kernels::KernelShape>& shapes) const {
        std::printf("\nRatio (Vexolan time / GMP time), median of the repetitions, on %s; preferred shape here: %s\n",
                    ProcessorName().c_str(), kernels::ShapeName(kernels::PreferredShape()));
        std::printf("  %-24s %10s", "case", "gmp us");
        for (kernels::KernelShape shape : shapes) std::printf(" %16s", kernels::ShapeName(shape));
        std::printf("\n");
        for (const std::string& name : cases) {
            const double gmp = Median(name + "/gmp");
            if (gmp <= 0) continue;
            std::printf("  %-24s %10.2f", name.c_str(), gmp * 1e6);
            for (kernels::KernelShape shape : shapes) {
                const double ours = Median(name + "/" + kernels::ShapeName(shape));
                if (ours <= 0) std::printf(" %16s", "-");
                else std::printf(" %9.2f (%5.2f)", ours * 1e6, ours / gmp);
            }
            std::printf("\n");
        }
        std::printf("  (each shape: microseconds, and in brackets the ratio)\n");
    }

private:
    double Median(const std::string& name) const {
        auto found = seconds_.find(name);
        if (found == seconds_.end() || found->second.empty()) return 0;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> seconds_;
};

constexpr int kRepetitions = 5;

// One case: GMP once, and Vexolan on every shape, switched just before each
// run.
template <class F>
void RegisterCase(std::vector<std::string>& cases, const std::vector<kernels::KernelShape>& shapes,
                  const std::string& name, F body) {
    cases.push_back(name);
    benchmark::RegisterBenchmark((name + "/gmp").c_str(), [body](benchmark::State& s) { body(s, true); })
        ->Repetitions(kRepetitions);
    for (kernels::KernelShape shape : shapes) {
        benchmark::RegisterBenchmark((name + "/" + kernels::ShapeName(shape)).c_str(),
                                     [body, shape](benchmark::State& s) {
                                         kernels::UseShape(shape);
                                         body(s, false);
                                     })
            ->Repetitions(kRepetitions);
    }
}

// Pins the program to the core it runs on, so that the runs compare on one
// core and are not moved between caches.
void PinToOneCore() {
    const int core = sched_getcpu();
    if (core < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) std::printf("Pinned to core %d\n", core);
}

}  // namespace

int main(int argc, char** argv) {
    MPStartUp();
    static MPWorkspace workspace;
    workspace.Init(kWorkCapacity);

    PinToOneCore();
    std::vector<kernels::KernelShape> shapes;
    for (kernels::KernelShape shape : {kernels::KernelShape::Plain, kernels::KernelShape::Avx2,
                                       kernels::KernelShape::Fma128, kernels::KernelShape::Fma256,
                                       kernels::KernelShape::Ifma512})
        if (kernels::UseShape(shape)) shapes.push_back(shape);

    std::vector<std::string> cases;
    auto add = [&](const std::string& name, auto body) { RegisterCase(cases, shapes, name, body); };
    add("SetProduct/1000figures", [](benchmark::State& s, bool g) { Product(s, 143, kWorkCapacity, g); });
    add("SetProduct/5001figures", [](benchmark::State& s, bool g) { Product5001(s, g); });
    add("SetProduct/1429x1429", [](benchmark::State& s, bool g) { Product(s, 1429, 2858, g); });
    add("SetDivMod/2000by1000", [](benchmark::State& s, bool g) { DivMod(s, 2000, 1000, g); });
    add("SetDivMod/10002by5001", [](benchmark::State& s, bool g) { DivMod(s, 10002, 5001, g); });
    add("Fermat/100figures", [](benchmark::State& s, bool g) { Fermat(s, 100, g); });
    add("Fermat/1000figures", [](benchmark::State& s, bool g) { Fermat(s, 1000, g); });
    add("Fermat/2000figures", [](benchmark::State& s, bool g) { Fermat(s, 2000, g); });
    add("Fermat/5001figures", [](benchmark::State& s, bool g) { Fermat(s, 5001, g); });
    add("SetSqrt/10003figures", [](benchmark::State& s, bool g) { Sqrt(s, 1429, g); });

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(cases, shapes);
    benchmark::Shutdown();
    return 0;
}
