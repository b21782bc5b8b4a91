// Plain products and squares of 64-bit limbs beside GMP's mpn_mul_n and
// mpn_sqr, 4 to 521 limbs: the program's Mul and Sqr as the processor runs
// them (52-bit lanes on IFMA from kLanes52ProductMinLimbs up), the same
// with the lanes switched off (mulx/adcx/adox schoolbook and Karatsuba, as
// on a processor without IFMA), and the lane product alone. Prints
// nanoseconds per product and the ratios to GMP.
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "factor/modern/limbs.h"
#include "factor/modern/limbs52.h"
#include "platform/cpu.h"

namespace {

using modern::Limb;
using Clock = std::chrono::steady_clock;

template <class F>
double Nanos(F&& body, std::size_t n) {
    const int calls = static_cast<int>(std::max<std::size_t>(20, 400000 / (n * n / 4 + 1)));
    double best = 1e30;
    for (int repeat = 0; repeat < 7; ++repeat) {
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) body();
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls);
    }
    return best;
}

}  // namespace

int main() {
    std::mt19937_64 rng(20261225);
    const bool ifma = modern::Lanes52InUse() == modern::Lanes52::Ifma;
    std::printf("IFMA %s, ADX %s%s\n", platform::HasAvx512Ifma() ? "yes" : "no",
                platform::HasBmi2() && platform::HasAdx() ? "yes" : "no",
                platform::SimdSwitchedOff() ? " (VEXOLAN_NO_SIMD: both off)" : "");
    std::printf("%5s | %10s %10s %10s %10s | %7s %7s | %10s %10s %10s | %7s %7s\n", "limbs", "Mul", "64-bit", "lanes",
                "gmp", "ratio", "64/gmp", "Sqr", "64-bit", "gmp", "ratio", "64/gmp");
    for (std::size_t n : {4, 6, 8, 10, 12, 16, 20, 24, 32, 52, 64, 100, 130, 200, 260, 390, 521}) {
        std::vector<Limb> a(n), b(n), r(2 * n);
        for (auto& x : a) x = rng();
        for (auto& x : b) x = rng();
        const modern::Lanes52 before = modern::Lanes52InUse();
        const double mul = Nanos([&] { modern::Mul(r.data(), a.data(), n, b.data(), n); }, n);
        const double sqr = Nanos([&] { modern::Sqr(r.data(), a.data(), n); }, n);
        modern::UseLanes52(modern::Lanes52::Off);
        const double mul64 = Nanos([&] { modern::Mul(r.data(), a.data(), n, b.data(), n); }, n);
        const double sqr64 = Nanos([&] { modern::Sqr(r.data(), a.data(), n); }, n);
        modern::UseLanes52(before);
        const double lanes =
            ifma ? Nanos([&] { modern::MulLanes52(r.data(), a.data(), n, b.data(), n, modern::Lanes52::Ifma); }, n) : 0;
        auto* ga = reinterpret_cast<const mp_limb_t*>(a.data());
        auto* gb = reinterpret_cast<const mp_limb_t*>(b.data());
        auto* gr = reinterpret_cast<mp_limb_t*>(r.data());
        const double gmul = Nanos([&] { mpn_mul_n(gr, ga, gb, static_cast<mp_size_t>(n)); }, n);
        const double gsqr = Nanos([&] { mpn_sqr(gr, ga, static_cast<mp_size_t>(n)); }, n);
        std::printf("%5zu | %10.1f %10.1f %10.1f %10.1f | %7.2f %7.2f | %10.1f %10.1f %10.1f | %7.2f %7.2f\n", n, mul,
                    mul64, lanes, gmul, mul / gmul, mul64 / gmul, sqr, sqr64, gsqr, sqr / gsqr, sqr64 / gsqr);
    }
    return 0;
}
