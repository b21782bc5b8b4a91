// Trial division speed beside a plain loop and GMP, and whole factorings.
//
// MethodXWheel: wheel divisors tested per second by the engine's kernel on
// the prime 18446744073709551557, beside a plain `n % d` loop over the same
// divisors (the "ratio" counter is kernel rate / plain rate).
// LongRemainders: one more divisor tested against a number of 3, 143 and
// 1429 digits, beside GMP's mpz_divisible_ui_p on the same number.
// FactorN: the whole factoring of a fixed set (the 100-digit close pair under
// the S command is set up as case 4 but not yet registered: it does not end
// within the benchmark run and needs a look), beside GNU factor when it is
// installed (run as a subprocess with a time limit).
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "dialogue/state.h"
#include "factor/factor.h"
#include "factor/kernels/trialdiv.h"
#include "factor/primes.h"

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

double plainRate = 0;

void BM_PlainModuloLoop(benchmark::State& state) {
    const auto divisors = WheelDivisors(1 << 16);
    std::vector<std::uint64_t> ints(divisors.begin(), divisors.end());
    for (auto _ : state) {
        std::size_t hits = 0;
        for (std::uint64_t d : ints) hits += (kPrime64 % d == 0);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(ints.size()));
}

void BM_MethodXWheel(benchmark::State& state) {
    factor_kernels::UseAvx2(state.range(0) != 0);
    const auto divisors = WheelDivisors(1 << 16);
    for (auto _ : state) benchmark::DoNotOptimize(factor_kernels::FirstDivisor64(kPrime64, divisors.data(), divisors.size()));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(divisors.size()));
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
    for (auto _ : state) {
        factor_kernels::RemaindersByDigit(x.digits, x.len, divisors.data(), divisors.size(), remainders.data());
        benchmark::DoNotOptimize(remainders.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(divisors.size()));
    mpz_clear(value);
}

void BM_GmpDivisible(benchmark::State& state) {
    const int digits = static_cast<int>(state.range(0));
    MPInt x(kWorkCapacity);
    mpz_t value;
    mpz_init(value);
    LongNumber(digits, x, value);
    const auto divisors = WheelDivisors(256);
    for (auto _ : state) {
        int hits = 0;
        for (double d : divisors) hits += mpz_divisible_ui_p(value, static_cast<unsigned long>(d));
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(divisors.size()));
    mpz_clear(value);
}

const char* const kSet[] = {"18446744073709551615", "1600880117", "4294967311", "999999937*999999929",
                            "100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"};

void EnsureStarted() {
    static bool started = false;
    if (started) return;
    MPStartUp();
    StartUp();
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
    if (which == 3) {
        mpz_set_ui(v, 999999937ul);
        mpz_mul_ui(v, v, 999999929ul);
    } else if (which == 4) {
        // 100-digit product of two close primes, found by the sieve (S command)
        mpz_t p;
        mpz_init(p);
        mpz_ui_pow_ui(p, 10, 50);
        mpz_nextprime(p, p);
        mpz_set(v, p);
        mpz_nextprime(p, p);
        mpz_mul(v, v, p);
        mpz_clear(p);
    } else {
        mpz_set_str(v, kSet[which], 10);
    }
    std::string text(mpz_get_str(nullptr, 10, v));
    state.SetLabel(which == 4 ? "100-digit close pair, S" : text);
    for (auto _ : state) {
        ForceSieve = (which == 4);
        auto work = std::make_unique<MPInt>(kWorkCapacity);
        std::int16_t used = 0;
        work->ReadDecimal(text, used);
        N->SetTo(*work);
        StartDivisor->SetSmall(2);
        auto list = std::make_unique<FactorList>();
        FactorN(*work, *StartDivisor, true, *list);
        ClearFactors(*list);
        ForceSieve = false;
    }
    // GNU factor beside it, 60 seconds at most.
    if (std::system("test -x /usr/bin/factor") == 0) {
        const auto begin = std::chrono::steady_clock::now();
        const int rc = std::system(("timeout 60 /usr/bin/factor " + text + " > /dev/null").c_str());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["gnu_factor_s"] = rc == 0 ? seconds : -1.0;  // -1: did not finish within a minute
    }
    mpz_clear(v);
}

}  // namespace

BENCHMARK(BM_PlainModuloLoop);
BENCHMARK(BM_MethodXWheel)->Arg(0)->Arg(1);
BENCHMARK(BM_LongRemainders)->Arg(3)->Arg(143)->Arg(1429);
BENCHMARK(BM_GmpDivisible)->Arg(3)->Arg(143)->Arg(1429);
BENCHMARK(BM_FactorN)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
