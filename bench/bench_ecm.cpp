// The elliptic-curve method and the primality proofs beside GMP-ECM and
// PARI/GP, measured in the same run.
//
// Stage1_60Digits: one curve, stage 1 only, B1 = 50,000, on a 60-digit
// number with no small factors, beside `ecm -c 1 50000 1` on the same
// number (its own "Step 1 took" figure, so process start-up is not
// counted); the best curve of each, counter ratio = ours / ecm (the goal:
// at most 2).
// CurvesPerSecond/T: curves of B1 = 11,000 (both stages) on a 60-digit
// number with two 30-digit primes, on T threads; counter speedup = rate /
// rate on one thread (measured in the same run).
// EndToEnd/*: a 40-digit number with a 20-digit factor and a 60-digit one
// with a 25-digit factor through the ECM schedule on all cores, and the
// proofs of nextprime(10^49), of a 100-digit prime and of 2^521 - 1, each
// beside gp's factor() or isprime() on the same number (gp's own wall
// clock); counter ratio = ours / gp (the goal: at most 1), proven = 1 when
// the proof succeeded.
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

#include "factor/modern/ecm.h"
#include "factor/modern/limbs.h"
#include "factor/modern/prove.h"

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

void Stage1_60Digits(benchmark::State& state) {
    const Nat n = N(k60);
    std::uint64_t sigma = 1000;
    double ours = 1e9;   // the best curve, as ecm's best of three: the machine may be shared
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(modern::EcmCurve(n, sigma++, 50000, 50000));
        ours = std::min(ours, Seconds(begin));
    }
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
    RegisterEndToEnd();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
