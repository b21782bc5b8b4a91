// Trial division speed beside a plain loop and GMP, and whole factorings.
//
// MethodXWheel: wheel divisors tested per second by the engine's kernel on
// the prime 18446744073709551557, beside a plain `n % d` loop over the same
// divisors (the "ratio" counter is kernel rate / plain rate).
// LongRemainders: one more divisor tested against a number of 3, 143 and
// 1429 digits, beside GMP's mpz_divisible_ui_p on the same number.
// LongDivisors: divisors above 10^7 tested per second by the engine's kernel
// for numbers above 2^64 (scalar and AVX2), on 2^67 - 1 and on
// 100000007 * 1000000000039, with wheel divisors from 10^8, beside a plain
// `unsigned __int128 % d` loop over the same divisors ("ratio" counter:
// kernel rate / plain rate). The kernel is called on runs of 256 divisors, as
// the trial division calls it between checkpoints (FirstDivisor128 where N
// and the divisors allow, as here, else FirstDivisorLong).
// FactorN: the whole factoring of a fixed set, beside GNU factor when it is
// installed (run as a subprocess with a time limit); the last two are the
// numbers of LongDivisors, whose trial division runs past 10^8 above 2^64.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "factor/factor.h"
#include "factor/kernels/trialdiv.h"
#include "factor/primes.h"
#include "factor/report.h"

namespace {

constexpr std::uint64_t kPrime64 = 18446744073709551557ull;

std::vector<double> WheelDivisors(std::size_t count) {
    static const int steps[8] = {4, 2, 4, 2, 4, 6, 2, 6};
    std::vector<double> d(count);
    std::uint64_t v = 32651;
    for (std::size_t i = 0; i < count; ++i) {
        d[i] = static_cast<double>(v);
        v += steps[i % 8];
    }
    return d;
}

// Seconds per call of `work`, measured over about 0.2 s.
template <class Work>
double SecondsPerCall(Work&& work) {
    using clock = std::chrono::steady_clock;
    long calls = 0;
    const auto begin = clock::now();
    double elapsed = 0;
    do {
        work();
        ++calls;
        elapsed = std::chrono::duration<double>(clock::now() - begin).count();
    } while (elapsed < 0.2);
    return elapsed / static_cast<double>(calls);
}

std::size_t PlainModulo(const std::vector<std::uint64_t>& ints) {
    std::size_t hits = 0;
    for (std::uint64_t d : ints) hits += (kPrime64 % d == 0);
    return hits;
}

void BM_PlainModuloLoop(benchmark::State& state) {
    const auto divisors = WheelDivisors(1 << 16);
    std::vector<std::uint64_t> ints(divisors.begin(), divisors.end());
    for (auto _ : state) benchmark::DoNotOptimize(PlainModulo(ints));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(ints.size()));
}

void BM_MethodXWheel(benchmark::State& state) {
    factor_kernels::UseAvx2(state.range(0) != 0);
    const auto divisors = WheelDivisors(1 << 16);
    for (auto _ : state) benchmark::DoNotOptimize(factor_kernels::FirstDivisor64(kPrime64, divisors.data(), divisors.size()));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(divisors.size()));
    // The plain loop over the same divisors, timed in the same run.
    std::vector<std::uint64_t> ints(divisors.begin(), divisors.end());
    const double plain = SecondsPerCall([&] { benchmark::DoNotOptimize(PlainModulo(ints)); });
    const double kernel = SecondsPerCall(
        [&] { benchmark::DoNotOptimize(factor_kernels::FirstDivisor64(kPrime64, divisors.data(), divisors.size())); });
    state.counters["ratio_vs_plain_modulo"] = plain / kernel;
    factor_kernels::UseAvx2(true);
    state.SetLabel(state.range(0) && factor_kernels::Avx2Usable() ? "avx2" : "scalar");
}

void LongNumber(int digits, MPInt& x, mpz_t value) {
    mpz_set_ui(value, 1);
    mpz_ui_pow_ui(value, 10, static_cast<unsigned long>(7 * digits - 1));
    mpz_add_ui(value, value, 123456789);
    std::string text(mpz_get_str(nullptr, 10, value));
    x.SetZero();
    // digits of the number, base 10^7, least significant first
    mpz_t q;
    mpz_init_set(q, value);
    int i = 0;
    while (mpz_sgn(q) != 0) x.digits[i++] = static_cast<Digit>(mpz_fdiv_q_ui(q, q, kBase));
    x.len = static_cast<std::int16_t>(i);
    mpz_clear(q);
}

void BM_LongRemainders(benchmark::State& state) {
    const int digits = static_cast<int>(state.range(0));
    MPInt x(kWorkCapacity);
    mpz_t value;
    mpz_init(value);
    LongNumber(digits, x, value);
    const auto divisors = WheelDivisors(256);
    std::vector<double> remainders(divisors.size());
    auto ours = [&] {
        factor_kernels::RemaindersByDigit(x.digits, x.len, divisors.data(), divisors.size(), remainders.data());
        benchmark::DoNotOptimize(remainders.data());
    };
    for (auto _ : state) ours();
    state.SetItemsProcessed(state.iterations() * static_cast<long>(divisors.size()));
    // GMP's divisibility test over the same divisors, timed in the same run.
    const double gmp = SecondsPerCall([&] {
        int hits = 0;
        for (double d : divisors) hits += mpz_divisible_ui_p(value, static_cast<unsigned long>(d));
        benchmark::DoNotOptimize(hits);
    });
    const double mine = SecondsPerCall(ours);
    state.counters["us_per_divisor"] = mine / static_cast<double>(divisors.size()) * 1e6;
    state.counters["gmp_us_per_divisor"] = gmp / static_cast<double>(divisors.size()) * 1e6;
    state.counters["ratio_vs_gmp"] = gmp / mine;
    mpz_clear(value);
}

const char* const kLongDivisorNumbers[] = {"147573952589676412927", "100000007003900000273"};

unsigned __int128 ParseU128(const char* text) {
    unsigned __int128 v = 0;
    for (const char* c = text; *c != '\0'; ++c) v = v * 10 + static_cast<unsigned>(*c - '0');
    return v;
}

std::vector<std::uint64_t> WheelDivisorsFrom(std::uint64_t first, std::size_t count) {
    static const int steps[8] = {4, 2, 4, 2, 4, 6, 2, 6};
    std::vector<std::uint64_t> d(count);
    std::uint64_t v = first / 30 * 30 + 7;  // 7 more than a multiple of 30: the wheel's first position
    for (std::size_t i = 0; i < count; ++i) {
        d[i] = v;
        v += static_cast<std::uint64_t>(steps[i % 8]);
    }
    return d;
}

void BM_LongDivisors(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    const char* text = kLongDivisorNumbers[state.range(1)];
    factor_kernels::UseAvx2(avx2);
    const unsigned __int128 n128 = ParseU128(text);
    MPInt x(kWorkCapacity);
    std::int16_t used = 0;
    x.ReadDecimal(text, used);
    std::vector<std::uint64_t> limbs(static_cast<std::size_t>(factor_kernels::LimbsFor(x.len)));
    const int limbCount = factor_kernels::ToLimbs64(x.digits, x.len, limbs.data());
    const auto divisors = WheelDivisorsFrom(100000000, 1 << 16);
    constexpr std::size_t kRun = 256;
    auto kernel = [&] {
        std::size_t hits = 0;
        for (std::size_t j = 0; j < divisors.size(); j += kRun) {
            const std::uint64_t* run = divisors.data() + j;
            hits += factor_kernels::Short128Fits(limbs.data(), limbCount, run[0], run[kRun - 1])
                        ? factor_kernels::FirstDivisor128(limbs.data(), limbCount, run, kRun)
                        : factor_kernels::FirstDivisorLong(x.digits, x.len, limbs.data(), limbCount, run, kRun);
        }
        benchmark::DoNotOptimize(hits);
    };
    auto plain = [&] {
        std::size_t hits = 0;
        for (std::uint64_t d : divisors) hits += (n128 % d == 0);
        benchmark::DoNotOptimize(hits);
    };
    for (auto _ : state) kernel();
    state.SetItemsProcessed(state.iterations() * static_cast<long>(divisors.size()));
    const double plainSeconds = SecondsPerCall(plain);
    const double kernelSeconds = SecondsPerCall(kernel);
    state.counters["ratio_vs_int128_modulo"] = plainSeconds / kernelSeconds;
    state.counters["plain_divisors_per_s"] = static_cast<double>(divisors.size()) / plainSeconds;
    factor_kernels::UseAvx2(true);
    state.SetLabel(std::string(text) + (avx2 && factor_kernels::Avx2Usable() ? " avx2" : " scalar"));
}

// 2^64 - 1; 40009 * 40013; 4294967311; 999999937 * 999999929; and a 39-digit
// product of the close primes 10^19 + 1279 and 10^19 + 1489 under the S
// command. (A 100-digit close pair splits at once under S as well, but its
// 50-digit primes can be proved only when p - 1 is within reach of the table
// division and the sieve, which S leaves as the only methods.)
const char* const kSet[] = {"18446744073709551615", "1600880117", "4294967311", "999999866000004473",
                            "100000000000000027680000000000001904431", "147573952589676412927",
                            "100000007003900000273"};
constexpr int kSetSize = 7;

void EnsureStarted() {
    static bool started = false;
    if (started) return;
    MPStartUp();
    static MPWorkspace workspace;
    workspace.Init(kWorkCapacity);
    FillPrimeTable();
    static platform::StringChannel sink(true);
    OutChannels[0] = &sink;
    started = true;
}

void BM_FactorN(benchmark::State& state) {
    EnsureStarted();
    const int which = static_cast<int>(state.range(0));
    mpz_t v;
    mpz_init(v);
    mpz_set_str(v, kSet[which], 10);
    std::string text(kSet[which]);
    state.SetLabel(which == 4 ? text + " (S)" : text);
    // The dialogue's lines, written into the string channel of slot 0.
    ChannelReport lines;
    FactorContext context(lines);
    context.Switches.ForceSieve = (which == 4);
    MPInt start(kWorkCapacity), subject(kWorkCapacity);
    context.Subject = &subject;
    for (auto _ : state) {
        auto work = std::make_unique<MPInt>(kWorkCapacity);
        std::int16_t used = 0;
        work->ReadDecimal(text, used);
        subject.SetTo(*work);
        start.SetSmall(2);
        auto list = std::make_unique<FactorList>();
        FactorN(*work, start, true, *list, context);
        ClearFactors(*list);
    }
    // GNU factor beside it, once per number (the framework calls this
    // function several times), 60 seconds at most; -1: it did not finish.
    static double gnuSeconds[kSetSize] = {};
    if (gnuSeconds[which] == 0 && std::system("test -x /usr/bin/factor") == 0) {
        const auto begin = std::chrono::steady_clock::now();
        const int rc = std::system(("timeout 60 /usr/bin/factor " + text + " > /dev/null").c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        gnuSeconds[which] = rc == 0 ? seconds : -1.0;
    }
    if (gnuSeconds[which] != 0) state.counters["gnu_factor_s"] = gnuSeconds[which];
    mpz_clear(v);
}

}  // namespace

BENCHMARK(BM_PlainModuloLoop);
BENCHMARK(BM_MethodXWheel)->Arg(0)->Arg(1);
BENCHMARK(BM_LongRemainders)->Arg(3)->Arg(143)->Arg(1429);
BENCHMARK(BM_LongDivisors)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_FactorN)->DenseRange(0, kSetSize - 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
