// Timings of the modern core's Montgomery arithmetic beside GMP on the same
// operands in the same run:
//   MontMul   one modular product: ours in Montgomery form, GMP's mpz_mul
//             then mpz_tdiv_r (what a program on GMP does without
//             Montgomery forms);
//   PowMod    one whole modular exponentiation with an exponent as long as
//             the modulus: ours against mpz_powm (in 52-bit lanes where the
//             processor has IFMA; PowMod64bitLimbs the same on 64-bit limbs);
//   Bpsw      our probable-prime test on a prime against mpz_probab_prime_p
//             with one round (for a sense of scale; not the same work).
// Sizes: 1, 2, 4, 8 and 16 limbs, and 1,000 and 5,001 decimal digits. After
// the runs a summary gives per case the ratio (our time) / (GMP time); of the
// repetitions the fastest counts.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/gmp_ratio.h"
#include "factor/modern/bpsw.h"
#include "factor/modern/mont52.h"
#include "factor/modern/montgomery.h"

namespace {

using modern::Nat;

std::mt19937_64 engine(20261223);

// A random odd number of exactly `bits` bits (top bit set).
Nat RandomOdd(std::size_t bits) {
    std::vector<modern::Limb> limbs((bits + 63) / 64);
    for (auto& l : limbs) l = engine();
    const unsigned topBits = static_cast<unsigned>(bits - 64 * (limbs.size() - 1));
    if (topBits < 64) limbs.back() &= (modern::Limb{1} << topBits) - 1;
    limbs.back() |= modern::Limb{1} << (topBits - 1);
    limbs[0] |= 1;
    return Nat::FromLimbs(limbs.data(), limbs.size());
}

std::size_t DigitsToBits(int digits) { return static_cast<std::size_t>(digits * 3.3219280948873623) ; }

void ToGmp(const Nat& x, mpz_t out) { mpz_import(out, x.Size(), -1, 8, 0, 0, x.Data()); }

struct Operands {
    Nat n, a, b, e;
    mpz_t gn, ga, gb, ge, gr, gt;
    explicit Operands(std::size_t bits) {
        n = RandomOdd(bits);
        a = RandomOdd(bits - 1) % n;
        b = RandomOdd(bits - 2) % n;
        e = RandomOdd(bits);
        mpz_inits(gn, ga, gb, ge, gr, gt, nullptr);
        ToGmp(n, gn);
        ToGmp(a, ga);
        ToGmp(b, gb);
        ToGmp(e, ge);
    }
    ~Operands() { mpz_clears(gn, ga, gb, ge, gr, gt, nullptr); }
};

template <class Ctx>
void OurMul(benchmark::State& state, const Operands& p) {
    const Ctx ctx(p.n);
    typename Ctx::Elem x = ctx.To(p.a), y = ctx.To(p.b);
    for (auto _ : state) {
        ctx.Mul(x, x, y);  // each product depends on the last
        benchmark::DoNotOptimize(x);
    }
}

void MontMul(benchmark::State& state, std::size_t bits, bool gmp) {
    Operands p(bits);
    if (gmp) {
        mpz_set(p.gr, p.ga);
        for (auto _ : state) {
            mpz_mul(p.gt, p.gr, p.gb);
            mpz_tdiv_r(p.gr, p.gt, p.gn);
            benchmark::DoNotOptimize(p.gr->_mp_d);
        }
        return;
    }
    if (p.n.Size() == 1)
        OurMul<modern::Mont64>(state, p);
    else if (p.n.Size() == 2)
        OurMul<modern::Mont128>(state, p);
    else
        OurMul<modern::MontN>(state, p);
}

void PowMod(benchmark::State& state, std::size_t bits, bool gmp, modern::Lanes52 form) {
    Operands p(bits);
    const modern::Lanes52 before = modern::Lanes52InUse();
    modern::UseLanes52(form);
    if (gmp) {
        for (auto _ : state) {
            mpz_powm(p.gr, p.ga, p.ge, p.gn);
            benchmark::DoNotOptimize(p.gr->_mp_d);
        }
        return;
    }
    // The whole exponentiation: into Montgomery form, the power, and back.
    modern::ForModulus(p.n, [&](const auto& ctx) {
        for (auto _ : state) {
            typename std::decay_t<decltype(ctx)>::Elem r;
            ctx.Pow(r, ctx.To(p.a), p.e);
            Nat plain = ctx.From(r);
            benchmark::DoNotOptimize(plain);
        }
        return 0;
    });
    modern::UseLanes52(before);
}

void Bpsw(benchmark::State& state, std::size_t bits, bool gmp) {
    Operands p(bits);
    // A prime, so that both run every step of their tests.
    mpz_nextprime(p.gn, p.gn);
    std::vector<modern::Limb> limbs(mpz_size(p.gn) + 1);
    std::size_t count = 0;
    mpz_export(limbs.data(), &count, -1, 8, 0, 0, p.gn);
    p.n = Nat::FromLimbs(limbs.data(), count);
    for (auto _ : state) {
        if (gmp)
            benchmark::DoNotOptimize(mpz_probab_prime_p(p.gn, 1));
        else
            benchmark::DoNotOptimize(modern::Bpsw(p.n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    struct Size {
        std::string name;
        std::size_t bits;
    };
    const std::vector<Size> sizes = {
        {"1limb", 64},          {"2limbs", 128},        {"4limbs", 256},
        {"8limbs", 512},        {"16limbs", 1024},      {"1000digits", DigitsToBits(1000)},
        {"5001digits", DigitsToBits(5001)},
    };
    std::vector<std::string> cases;
    for (const Size& size : sizes) {
        const std::size_t bits = size.bits;
        bench::RegisterPair(cases, "MontMul/" + size.name, [bits](benchmark::State& s, bool g) { MontMul(s, bits, g); });
    }
    const modern::Lanes52 preferred = modern::Lanes52InUse();
    for (const Size& size : sizes) {
        const std::size_t bits = size.bits;
        bench::RegisterPair(cases, "PowMod/" + size.name,
                     [bits, preferred](benchmark::State& s, bool g) { PowMod(s, bits, g, preferred); });
    }
    // The same powers on the 64-bit limbs (mulx/adcx/adox where present),
    // as a processor without IFMA runs them.
    if (preferred != modern::Lanes52::Off)
        for (const Size& size : sizes) {
            const std::size_t bits = size.bits;
            if (bits < 64 * modern::kLanes52MinLimbs) continue;
            bench::RegisterPair(cases, "PowMod64bitLimbs/" + size.name,
                         [bits](benchmark::State& s, bool g) { PowMod(s, bits, g, modern::Lanes52::Off); });
        }
    for (const Size& size : sizes) {
        const std::size_t bits = size.bits;
        if (bits > 4000) continue;  // finding a 5,001-digit prime to test takes minutes
        bench::RegisterPair(cases, "Bpsw/" + size.name, [bits](benchmark::State& s, bool g) { Bpsw(s, bits, g); });
    }
    benchmark::Initialize(&argc, argv);
    bench::GmpRatioReporter reporter("modern", 28);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(cases);
    benchmark::Shutdown();
    return 0;
}
