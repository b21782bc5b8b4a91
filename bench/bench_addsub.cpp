// Addition, subtraction, the one-digit product and the decimal text beside GMP.
//
// Each benchmark times the program's operation on numbers of the given count
// of base-10,000,000 digits (1,429 is the working capacity, 10,003 decimal
// figures) and, inside the same run, GMP's nearest operation on a number of
// the same size in bits. The counter "gmp_ratio" is our time over GMP's: GMP
// works on full 64-bit limbs with hand-written assembly, so a ratio of a few
// is the expected price of base 10,000,000 in portable C++.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "arith/kernels/addsub.h"
#include "arith/kernels/muldigit.h"
#include "platform/channel.h"

namespace {

// Nanoseconds of one call of f, over enough rounds to be steady.
template <typename F>
double NanosecondsOf(F f) {
    int rounds = 64;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) f();
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        if (spent.count() > 2e7 || rounds > (1 << 24)) return spent.count() / rounds;
        rounds *= 4;
    }
}

// Times `ours` as the benchmark and sets gmp_ratio against `gmp`.
template <typename Ours, typename Gmp>
void AgainstGmp(benchmark::State& state, Ours ours, Gmp gmp) {
    const double gmpNs = NanosecondsOf(gmp);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) ours();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    state.counters["gmp_ns"] = gmpNs;
    state.counters["gmp_ratio"] = spent.count() / static_cast<double>(state.iterations()) / gmpNs;
}

std::vector<Digit> RandomDigits(int n, unsigned seed) {
    std::mt19937 engine(seed);
    std::vector<Digit> digits(static_cast<std::size_t>(n));
    for (Digit& d : digits) d = engine() % kBase;
    digits.back() = 1 + engine() % (kBase - 1);
    return digits;
}

// Limbs of 64 bits that hold n base-10,000,000 digits.
int LimbsFor(int n) { return static_cast<int>(std::ceil(n * std::log2(1e7) / 64)); }

std::vector<mp_limb_t> RandomLimbs(int n, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::vector<mp_limb_t> limbs(static_cast<std::size_t>(n));
    for (mp_limb_t& l : limbs) l = engine();
    return limbs;
}

void SetFrom(MPInt& x, const std::vector<Digit>& digits, bool negative) {
    for (std::size_t i = 0; i < digits.size(); ++i) x.digits[i] = digits[i];
    x.len = static_cast<std::int16_t>(digits.size());
    x.negative = negative;
}

void BM_AddKernel(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Digit> a = RandomDigits(n, 1), b = RandomDigits(n, 2), r(static_cast<std::size_t>(n));
    const int limbs = LimbsFor(n);
    std::vector<mp_limb_t> la = RandomLimbs(limbs, 3), lb = RandomLimbs(limbs, 4), lr(static_cast<std::size_t>(limbs));
    AgainstGmp(
        state, [&] { benchmark::DoNotOptimize(kernels::AddN(r.data(), a.data(), b.data(), n, 0)); },
        [&] { benchmark::DoNotOptimize(mpn_add_n(lr.data(), la.data(), lb.data(), limbs)); });
}
BENCHMARK(BM_AddKernel)->Arg(16)->Arg(143)->Arg(1429);

void BM_SubKernel(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Digit> a = RandomDigits(n, 1), b = RandomDigits(n, 2), r(static_cast<std::size_t>(n));
    const int limbs = LimbsFor(n);
    std::vector<mp_limb_t> la = RandomLimbs(limbs, 3), lb = RandomLimbs(limbs, 4), lr(static_cast<std::size_t>(limbs));
    AgainstGmp(
        state, [&] { benchmark::DoNotOptimize(kernels::SubN(r.data(), a.data(), b.data(), n, 0)); },
        [&] { benchmark::DoNotOptimize(mpn_sub_n(lr.data(), la.data(), lb.data(), limbs)); });
}
BENCHMARK(BM_SubKernel)->Arg(16)->Arg(143)->Arg(1429);

// The signed addition of numbers of opposite signs, Self the smaller: the
// path of the division's add-back, with its bookkeeping.
void BM_SignedAddOppositeSigns(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    MPInt self(kWorkCapacity), x(kWorkCapacity);
    const std::vector<Digit> small = RandomDigits(n - 1, 5), large = RandomDigits(n, 6);
    SetFrom(x, large, true);
    mpz_t gs, gx;
    mpz_init(gs);
    mpz_init(gx);
    {
        gmp_randstate_t rs;
        gmp_randinit_default(rs);
        mpz_urandomb(gs, rs, static_cast<mp_bitcnt_t>((n - 1) * 23));
        mpz_urandomb(gx, rs, static_cast<mp_bitcnt_t>(n * 23));
        mpz_neg(gx, gx);
        gmp_randclear(rs);
    }
    mpz_t gr;
    mpz_init(gr);
    AgainstGmp(
        state,
        [&] {
            SetFrom(self, small, false);
            self.Add(x);
            benchmark::DoNotOptimize(self.digits[0]);
        },
        [&] {
            mpz_add(gr, gs, gx);
            benchmark::DoNotOptimize(gr->_mp_d[0]);
        });
    mpz_clear(gs);
    mpz_clear(gx);
    mpz_clear(gr);
}
BENCHMARK(BM_SignedAddOppositeSigns)->Arg(143)->Arg(1429);

void BM_MultiplyByOneDigit(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Digit> a = RandomDigits(n, 7), r(static_cast<std::size_t>(n));
    const int limbs = LimbsFor(n);
    std::vector<mp_limb_t> la = RandomLimbs(limbs, 8), lr(static_cast<std::size_t>(limbs));
    AgainstGmp(
        state, [&] { benchmark::DoNotOptimize(kernels::MulDigitN(r.data(), a.data(), n, 5000000u, 0)); },
        [&] { benchmark::DoNotOptimize(mpn_mul_1(lr.data(), la.data(), limbs, 5000000u)); });
}
BENCHMARK(BM_MultiplyByOneDigit)->Arg(143)->Arg(1429);

// The full decimal form of a 10,003-figure number beside mpz_get_str, and the
// reading of its figures beside mpz_set_str.
void BM_WriteDecimal(benchmark::State& state) {
    MPInt x(kWorkCapacity);
    SetFrom(x, RandomDigits(kWorkCapacity, 9), false);
    platform::StringChannel screen(true);
    mpz_t g;
    mpz_init(g);
    std::string figures;
    {
        platform::StringChannel plain(true);
        x.WriteDecimal(plain);
        for (char c : plain.Text()) if (c >= '0' && c <= '9') figures += c; else if (c == ' ') break;
    }
    mpz_set_str(g, figures.c_str(), 10);
    std::string buffer(figures.size() + 2, '\0');
    AgainstGmp(
        state,
        [&] {
            x.WriteDecimal(screen);
            benchmark::DoNotOptimize(screen.Take());
        },
        [&] { benchmark::DoNotOptimize(mpz_get_str(buffer.data(), 10, g)); });
    mpz_clear(g);
}
BENCHMARK(BM_WriteDecimal);

void BM_ReadDecimal(benchmark::State& state) {
    MPInt x(kWorkCapacity);
    SetFrom(x, RandomDigits(kWorkCapacity, 10), false);
    platform::StringChannel plain(true);
    x.WriteDecimal(plain);
    std::string figures;
    for (char c : plain.Text()) if (c >= '0' && c <= '9') figures += c; else if (c == ' ') break;
    mpz_t g;
    mpz_init(g);
    AgainstGmp(
        state,
        [&] {
            std::int16_t used = 0;
            x.ReadDecimal(figures, used);
            benchmark::DoNotOptimize(x.digits[0]);
        },
        [&] { benchmark::DoNotOptimize(mpz_set_str(g, figures.c_str(), 10)); });
    mpz_clear(g);
}
BENCHMARK(BM_ReadDecimal);

}  // namespace

BENCHMARK_MAIN();
