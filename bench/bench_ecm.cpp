// The elliptic-curve method and the primality proofs beside GMP-ECM and
// PARI/GP, measured in the same run.
//
// Stage1_60Digits: stage 1 only, B1 = 50,000, on a 60-digit number with no
// small factors, per curve (a batch of eight over eight), beside
// `ecm -c 1 50000 1` on the same number (its own "Step 1 took" figure, so
// process start-up is not counted); the best of each, counter ratio =
// ours / ecm.
// CurvesPerSecond/T: curves of B1 = 11,000 (both stages) on a 60-digit
// number with two 30-digit primes, on T threads; counter speedup = rate /
// rate on one thread (measured in the same run).
// EndToEnd/*: a 40-digit number with a 20-digit factor and a 60-digit one
// with a 25-digit factor through the ECM schedule on all cores, and the
// proofs of nextprime(10^49), of a 100-digit prime and of 2^521 - 1, each
// beside gp's factor() or isprime() on the same number (gp's own wall
// clock); counter ratio = ours / gp (the goal: at most 1), proven = 1 when
// the proof succeeded.
// Beside GMP-ECM on a 100-digit and a 200-digit number (each two primes, no
// factor for the curves), at B1 = 5e4, 1e6 and 3e6:
//   Stage1/D/B1: our stage 1 per curve (eight curves in the lanes on one
//     thread where the processor has IFMA: the batch over eight) beside the
//     "Step 1 took" of `ecm -c 1 B1`; counter ratio = ours / ecm.
//   Stage2/D/B1: our stage 2 per curve to ecm's own default B2 (read from
//     its "Using B1=..., B2=..." line) beside its "Step 2 took" of the same
//     run, and `ecm -c 1 B1 B2` gives the same; ratio = ours / ecm; also
//     our default B2 and our stage 2 there.
// FindP30/ten: ten numbers p30 * p70 (GMP's generator, seed 2026): the
//   time our ECM schedule (one thread, the program's seed) takes to find the
//   30-digit prime, summed, beside `ecm -one -c 100000 250000` on the same
//   numbers; five numbers at a time on each side (the machine is shared;
//   each run is timed alone); ratio = ours / ecm.
// CurvesPerSecond/D/T: 64 T curves (eight batches per thread) of B1 = 5e4
//   with our default B2 on T threads at 100 and 200 digits; counter
//   speedup = rate / rate on one thread (on a shared machine the load
//   average bounds it: say it beside the figure).
// The external programs are skipped (their counters absent) when missing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gmp.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "factor/modern/ecm.h"
#include "factor/modern/ecm_params.h"
#include "factor/modern/limbs.h"
#include "factor/modern/prove.h"
#include "platform/cpu.h"
#include "tests/support/gmp_primes.h"

namespace {

using modern::Nat;

Nat N(const char* decimal) { return *modern::Nat::FromDecimal(decimal); }

// 60 digits, nextprime(10^29) * nextprime(7 * 10^30): no factor for the
// curves to find.
const char* const k60 = "700000000000000000000000002239100000000000000000000000019459";

// Standard output of a shell command, or nullopt when it failed.
std::optional<std::string> Run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

bool Installed(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// ecm's own stage-1 time in seconds.
std::optional<double> EcmStage1Seconds(const char* number) {
    if (!Installed("ecm")) return std::nullopt;
    const auto out = Run(std::string("echo ") + number + " | ecm -c 1 50000 1 2>&1");
    if (!out) return std::nullopt;
    const std::size_t at = out->find("Step 1 took ");
    if (at == std::string::npos) return std::nullopt;
    return std::atof(out->c_str() + at + 12) / 1000.0;
}

// gp's wall-clock seconds for one expression on the number (best of three).
std::optional<double> GpSeconds(const std::string& expression) {
    if (!Installed("gp")) return std::nullopt;
    const std::string script =
        "b = 10^9; for(i = 1, 3, t = getwalltime(); " + expression + "; b = min(b, getwalltime() - t)); print(b)";
    const auto out = Run("echo '" + script + "' | gp -q -D colors=no 2>/dev/null");
    if (!out || out->empty()) return std::nullopt;
    return std::atof(out->c_str()) / 1000.0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct EcmRun {
    double stage1 = 0, stage2 = 0;   // seconds
    std::uint64_t b2 = 0;
};

// Eight of our curves on one thread (defined below).
EcmRun OurCurves(const Nat& n, std::uint64_t b1, std::uint64_t b2,
                 modern::EcmStage2 method = modern::EcmStage2::Auto);

void Stage1_60Digits(benchmark::State& state) {
    const Nat n = N(k60);
    double ours = 1e9;   // the best batch, as ecm's best of three: the machine may be shared
    for (auto _ : state) ours = std::min(ours, OurCurves(n, 50000, 50000).stage1);
    state.counters["ours_ms"] = ours * 1000;
    // ecm's best of three, taken now, beside ours on the same machine load.
    std::optional<double> ecm;
    for (int i = 0; i < 3; ++i)
        if (const auto t = EcmStage1Seconds(k60); t && (!ecm || *t < *ecm)) ecm = t;
    if (ecm) {
        state.counters["ecm_ms"] = *ecm * 1000;
        state.counters["ratio"] = *ecm > 0 ? ours / *ecm : 0;
    }
}
BENCHMARK(Stage1_60Digits)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

double one_thread_rate = 0;

void CurvesPerSecond(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const Nat n = N(k60);
    const modern::EcmPlan plan{{{20, 11000, 1100000, static_cast<std::uint64_t>(4 * threads)}}};
    std::uint64_t curves = 0;
    std::uint64_t seed = 1;
    double elapsed = 0;
    for (auto _ : state) {
        modern::NoPoll poll;
        const auto begin = std::chrono::steady_clock::now();
        curves += modern::Ecm(n, plan, threads, poll, seed++).curves_run;
        elapsed += Seconds(begin);
    }
    const double rate = static_cast<double>(curves) / elapsed;
    if (threads == 1) one_thread_rate = rate;
    state.counters["curves_per_s"] = rate;
    if (one_thread_rate > 0) state.counters["speedup"] = rate / one_thread_rate;
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (int t = 1; t < cores; t *= 2) b->Arg(t);
    b->Arg(cores > 0 ? cores : 1);
}
BENCHMARK(CurvesPerSecond)->Apply(ThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Ours: the ECM schedule on all cores until the factor comes out.
void Factoring(benchmark::State& state, const std::string& number, const std::string& gp_expression) {
    const Nat n = N(number.c_str());
    double elapsed = 0;
    bool found = true;
    for (auto _ : state) {
        modern::NoPoll poll;
        const auto begin = std::chrono::steady_clock::now();
        found = modern::Ecm(n, modern::EcmSchedule(), 0, poll, 2026).factor.has_value() && found;
        elapsed += Seconds(begin);
    }
    const double ours = elapsed / static_cast<double>(state.iterations());
    state.counters["found"] = found;
    if (const auto gp = GpSeconds(gp_expression)) {
        state.counters["gp_ms"] = *gp * 1000;
        state.counters["ratio"] = *gp > 0 ? ours / *gp : 0;
    }
}

void Proof(benchmark::State& state, const std::string& number, const std::string& gp_expression) {
    const Nat n = N(number.c_str());
    double elapsed = 0;
    bool proven = true;
    for (auto _ : state) {
        modern::NoPoll poll;
        modern::ProveOptions options;
        const auto begin = std::chrono::steady_clock::now();
        proven = modern::Prove(n, poll, options).certainty == modern::Certainty::Proven && proven;
        elapsed += Seconds(begin);
    }
    const double ours = elapsed / static_cast<double>(state.iterations());
    state.counters["proven"] = proven;
    if (const auto gp = GpSeconds(gp_expression)) {
        state.counters["gp_ms"] = *gp * 1000;
        state.counters["ratio"] = *gp > 0 ? ours / *gp : 0;
    }
}

std::string Product(const char* a, const char* b) { return (N(a) * N(b)).ToDecimal(); }

// ---------------------------------------------------------------------------
// Beside GMP-ECM at 100 and 200 digits
// ---------------------------------------------------------------------------

// nextprime(7 * 10^49) * nextprime(3 * 10^50), and the same at 10^99 / 10^100.
const char* const k100 =
    "21000000000000000000000000000000000000000000000009010000000000000000000000000000000000000000000000949";
const char* const k200 =
    "2100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000133510000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000087639";


// One curve of GMP-ECM (its own step times and the B2 it used).
std::optional<EcmRun> GmpEcmCurve(const std::string& number, std::uint64_t b1, std::uint64_t b2 = 0) {
    if (!Installed("ecm")) return std::nullopt;
    std::string command = "echo " + number + " | ecm -c 1 " + std::to_string(b1);
    if (b2 != 0) {
        command += ' ';
        command += std::to_string(b2);
    }
    command += " 2>&1";
    const auto out = Run(command);
    if (!out) return std::nullopt;
    EcmRun run;
    // Stage 2 is absent when B2 <= B1.
    const std::size_t s1 = out->find("Step 1 took "), s2 = out->find("Step 2 took "), using_b2 = out->find(", B2=");
    if (s1 == std::string::npos || using_b2 == std::string::npos) return std::nullopt;
    run.stage1 = std::atof(out->c_str() + s1 + 12) / 1000.0;
    if (s2 != std::string::npos) run.stage2 = std::atof(out->c_str() + s2 + 12) / 1000.0;
    run.b2 = std::strtoull(out->c_str() + using_b2 + 5, nullptr, 10);
    return run;
}

// Eight of our curves on one thread: the mean stage times per curve.
EcmRun OurCurves(const Nat& n, std::uint64_t b1, std::uint64_t b2, modern::EcmStage2 method) {
    modern::NoPoll poll;
    modern::EcmOptions options;
    options.stage2 = method;
    EcmRun mean;
    int curves = 0;
    options.on_curve = [&](const modern::EcmCurveReport& r) {
        mean.stage1 += r.stage1_seconds;
        mean.stage2 += r.stage2_seconds;
        ++curves;
    };
    const modern::EcmPlan plan{{{0, b1, b2, 8}}};
    modern::Ecm(n, plan, 1, poll, 7, options);
    if (curves > 0) {
        mean.stage1 /= curves;
        mean.stage2 /= curves;
    }
    mean.b2 = b2;
    return mean;
}

void Stage1BesideEcm(benchmark::State& state, const char* number, std::uint64_t b1) {
    const Nat n = N(number);
    EcmRun ours;
    for (auto _ : state) ours = OurCurves(n, b1, b1);
    state.counters["ours_ms"] = ours.stage1 * 1000;
    if (const auto ecm = GmpEcmCurve(number, b1, 1)) {
        state.counters["ecm_ms"] = ecm->stage1 * 1000;
        state.counters["ratio"] = ecm->stage1 > 0 ? ours.stage1 / ecm->stage1 : 0;
    }
}

void Stage2BesideEcm(benchmark::State& state, const char* number, std::uint64_t b1) {
    const Nat n = N(number);
    const auto ecm = GmpEcmCurve(number, b1);
    const std::uint64_t b2 = ecm ? ecm->b2 : 1000 * b1;
    EcmRun ours;
    for (auto _ : state) ours = OurCurves(n, b1, b2);
    state.counters["B2"] = static_cast<double>(b2);
    state.counters["ours_ms"] = ours.stage2 * 1000;
    // Both methods, whichever the size rule takes.
    state.counters["pairs_ms"] = OurCurves(n, b1, b2, modern::EcmStage2::Pairs).stage2 * 1000;
    state.counters["polynomial_ms"] = OurCurves(n, b1, b2, modern::EcmStage2::Polynomial).stage2 * 1000;
    state.counters["polynomial"] = modern::EcmStage2For(b1, b2, n) == modern::EcmStage2::Polynomial ? 1 : 0;
    const std::uint64_t own_b2 = modern::EcmDefaultB2(b1);
    const EcmRun at_own = OurCurves(n, b1, own_b2);
    state.counters["our_B2"] = static_cast<double>(own_b2);
    state.counters["ours_at_our_B2_ms"] = at_own.stage2 * 1000;
    state.counters["ours_stage1_ms"] = at_own.stage1 * 1000;
    if (ecm) {
        state.counters["ecm_ms"] = ecm->stage2 * 1000;
        state.counters["ratio"] = ecm->stage2 > 0 ? ours.stage2 / ecm->stage2 : 0;
        // The explicit form gives the same stage 2.
        if (const auto again = GmpEcmCurve(number, b1, b2)) state.counters["ecm_explicit_ms"] = again->stage2 * 1000;
    }
}

// Ten p30 * p70 from GMP's generator.
std::vector<std::string> P30TimesP70() {
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 2026);
    std::vector<std::string> numbers;
    for (int i = 0; i < 10; ++i) {
        const std::string p = vtest::RandomPrimeDecimal(state, 30);
        const std::string q = vtest::RandomPrimeDecimal(state, 70);
        numbers.push_back((N(p.c_str()) * N(q.c_str())).ToDecimal());
    }
    gmp_randclear(state);
    return numbers;
}

// f(i) for i = 0 .. count-1, `width` at a time.
template <class F>
void InParallel(int count, int width, F f) {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < width; ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < count;) f(i);
        });
    for (std::thread& t : threads) t.join();
}

void FindP30(benchmark::State& state) {
    const std::vector<std::string> numbers = P30TimesP70();
    double ours = 0, ecm = 0;
    int found = 0, ecm_found = 0;
    std::mutex mutex;
    for (auto _ : state) {
        InParallel(10, 5, [&](int i) {
            modern::NoPoll poll;
            const auto begin = std::chrono::steady_clock::now();
            const auto r = modern::Ecm(N(numbers[static_cast<std::size_t>(i)].c_str()), modern::EcmSchedule(40), 1, poll, 1);
            const double t = Seconds(begin);
            std::lock_guard<std::mutex> lock(mutex);
            ours += t;
            found += r.factor && r.factor->ToDecimal().size() == 30 ? 1 : 0;
        });
    }
    state.counters["ours_s"] = ours;
    state.counters["found"] = found;
    if (Installed("ecm")) {
        InParallel(10, 5, [&](int i) {
            const auto begin = std::chrono::steady_clock::now();
            const auto out = Run("echo " + numbers[static_cast<std::size_t>(i)] + " | ecm -one -c 100000 250000 2>&1");
            const double t = Seconds(begin);
            std::lock_guard<std::mutex> lock(mutex);
            ecm += t;
            ecm_found += out && out->find("Found prime factor of 30 digits") != std::string::npos ? 1 : 0;
        });
        state.counters["ecm_s"] = ecm;
        state.counters["ecm_found"] = ecm_found;
        state.counters["ratio"] = ecm > 0 ? ours / ecm : 0;
    }
}

double rate_one_thread[2] = {0, 0};

void CurvesPerSecondAt(benchmark::State& state, const char* number, int which) {
    const int threads = static_cast<int>(state.range(0));
    const Nat n = N(number);
    const std::uint64_t b1 = 50000;
    const modern::EcmPlan plan{{{25, b1, modern::EcmDefaultB2(b1), static_cast<std::uint64_t>(64 * threads)}}};
    std::uint64_t curves = 0;
    double elapsed = 0;
    for (auto _ : state) {
        modern::NoPoll poll;
        const auto begin = std::chrono::steady_clock::now();
        curves += modern::Ecm(n, plan, threads, poll, 3).curves_run;
        elapsed += Seconds(begin);
    }
    const double rate = static_cast<double>(curves) / elapsed;
    if (threads == 1) rate_one_thread[which] = rate;
    state.counters["curves_per_s"] = rate;
    if (rate_one_thread[which] > 0) state.counters["speedup"] = rate / rate_one_thread[which];
}

void RegisterBesideEcm() {
    for (const auto& [name, number] : {std::pair<const char*, const char*>{"100", k100}, {"200", k200}}) {
        for (std::uint64_t b1 : {50000ull, 1000000ull, 3000000ull}) {
            const std::string tag = std::string(name) + "digits/B1=" + std::to_string(b1);
            benchmark::RegisterBenchmark(("Stage1/" + tag).c_str(), Stage1BesideEcm, number, b1)
                ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
            benchmark::RegisterBenchmark(("Stage2/" + tag).c_str(), Stage2BesideEcm, number, b1)
                ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("FindP30/ten", FindP30)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
    int which = 0;
    for (const auto& [name, number] : {std::pair<const char*, const char*>{"100", k100}, {"200", k200}}) {
        benchmark::RegisterBenchmark((std::string("CurvesPerSecond/") + name + "digits").c_str(), CurvesPerSecondAt,
                                     number, which++)
            ->Args({1})->Args({2})->Args({4})->Args({8})->Args({15})
            ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    }
}

void RegisterEndToEnd() {
    // nextprime(3 * 10^19) * nextprime(33 * 10^19): 40 digits, the smaller factor of 20.
    const std::string f40 = Product("30000000000000000041", "330000000000000000023");
    const std::string f60 = Product("1414213562373095048801707", "17320508075688772935274463415058763");
    const std::string p49 = "10000000000000000000000000000000000000000000000009";
    // nextprime(7 * 10^99).
    const std::string p100 =
        "7000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000393";
    const std::string m521 = ((Nat(1) << 521) - Nat(1)).ToDecimal();
    benchmark::RegisterBenchmark("EndToEnd/factor40_p20", Factoring, f40, "factor(" + f40 + ")")
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("EndToEnd/factor60_p25", Factoring, f60, "factor(" + f60 + ")")
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("EndToEnd/prove_nextprime_1e49", Proof, p49, "isprime(" + p49 + ")")
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("EndToEnd/prove_100_digits", Proof, p100, "isprime(" + p100 + ")")
        ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    benchmark::RegisterBenchmark("EndToEnd/prove_2p521-1", Proof, m521, "isprime(2^521-1)")
        ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    // The path the program takes at each size (VEXOLAN_NO_AVX512=1: as on a
    // processor with AVX2 alone).
    for (const auto& [name, number] : {std::pair<const char*, const char*>{"100", k100}, {"200", k200}}) {
        modern::NoPoll poll;
        const modern::EcmPlan plan{{{0, 100, 100, 8}}};
        std::printf("ECM path at %s digits: %s%s\n", name, modern::EcmPathName(modern::Ecm(N(number), plan, 1, poll, 1).path),
                    platform::Avx512SwitchedOff() ? " (AVX-512 switched off by VEXOLAN_NO_AVX512)" : "");
    }
    RegisterBesideEcm();
    RegisterEndToEnd();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
