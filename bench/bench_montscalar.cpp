// The short Montgomery kernels (montgomery_adx.h) beside GMP, 1 to 21 limbs:
// a chain of dependent products and of dependent squares modulo a random odd
// N of k limbs, each form of ours (plain C++, mulx/adcx/adox where the
// processor has it, and the general path of separate product and REDC that
// MontN runs where no kernel serves) against GMP's mpn_mul_n or mpn_sqr plus
// mpz_tdiv_r; and, where IFMA is in use, the 52-bit Montgomery product of
// mont52.h on the same moduli (the form MontN takes from 22 limbs up).
// Prints nanoseconds per operation and the ratio to GMP, and names the
// processor's features beside the table.
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "factor/modern/mont52.h"
#include "factor/modern/montgomery.h"
#include "factor/modern/montgomery_adx.h"
#include "platform/cpu.h"

namespace {

using modern::Limb;
using Clock = std::chrono::steady_clock;

template <class F>
double NanosPerCall(F&& body) {
    double best = 1e30;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const int calls = 200000;
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) body();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
        if (ns < best) best = ns;
    }
    return best;
}

// The general path: the full product, then REDC one limb at a time.
void Separate(Limb* r, const Limb* a, const Limb* b, const Limb* n, Limb inv, std::size_t k) {
    Limb t[2 * modern::kMaxScalarMontLimbs];
    modern::Mul(t, a, k, b, k);
    for (std::size_t i = 0; i < k; ++i) t[i] = modern::AddMulLimb(t + i, n, k, t[i] * inv);
    const Limb carry = modern::AddN(r, t + k, t, k);
    if (carry != 0 || modern::CompareN(r, n, k) >= 0) modern::SubN(r, r, n, k);
}

}  // namespace

int main() {
    std::mt19937_64 rng(20261225);
    const bool hasAdx = platform::HasBmi2() && platform::HasAdx() && !platform::SimdSwitchedOff();
    std::printf("Processor: BMI2+ADX %s%s\n", platform::HasBmi2() && platform::HasAdx() ? "yes" : "no",
                platform::SimdSwitchedOff() ? " (switched off by VEXOLAN_NO_SIMD)" : "");
    std::printf("%3s %9s %9s %9s %9s %9s | %9s %9s %9s | %7s %7s\n", "k", "mul plain", "mul adx", "separate",
                "gmp mul", "ratio", "sqr plain", "sqr adx", "gmp sqr", "ratio", "");
    std::vector<double> lanesColumn;
    for (std::size_t k = 1; k <= modern::kMaxScalarMontLimbs; ++k) {
        std::vector<Limb> n(k), a(k), b(k), r(k), t(2 * k);
        for (auto& x : n) x = rng();
        n[0] |= 1;
        n[k - 1] |= Limb{1} << 63;
        for (std::size_t i = 0; i < k; ++i) a[i] = rng() >> 1, b[i] = rng() >> 1;
        a[k - 1] &= n[k - 1] >> 1;
        b[k - 1] &= n[k - 1] >> 1;
        const Limb inv = modern::NegInverse64(n[0]);
        const auto plain = modern::ScalarMontKernelsFor(k, false);
        const auto adx = modern::ScalarMontKernelsFor(k, true);
        const bool hasPlain = plain.mul != nullptr, runAdx = hasAdx && adx.mul != nullptr;
        r = a;
        const double mulPlain =
            hasPlain ? NanosPerCall([&] { plain.mul(r.data(), r.data(), b.data(), n.data(), inv); }) : 0;
        r = a;
        const double mulAdx = runAdx ? NanosPerCall([&] { adx.mul(r.data(), r.data(), b.data(), n.data(), inv); }) : 0;
        r = a;
        const double separate = NanosPerCall([&] { Separate(r.data(), r.data(), b.data(), n.data(), inv, k); });
        r = a;
        const double sqrPlain = hasPlain ? NanosPerCall([&] { plain.sqr(r.data(), r.data(), n.data(), inv); }) : 0;
        r = a;
        const double sqrAdx = runAdx ? NanosPerCall([&] { adx.sqr(r.data(), r.data(), n.data(), inv); }) : 0;
        // GMP: the product and a division by N (its public path for a modular product).
        std::vector<mp_limb_t> gr(a.begin(), a.end()), gt(2 * k), gq(k + 1);
        const double gmpMul = NanosPerCall([&] {
            mpn_mul_n(gt.data(), gr.data(), reinterpret_cast<const mp_limb_t*>(b.data()), k);
            mpn_tdiv_qr(gq.data(), gr.data(), 0, gt.data(), 2 * k, reinterpret_cast<const mp_limb_t*>(n.data()), k);
        });
        const double gmpSqr = NanosPerCall([&] {
            mpn_sqr(gt.data(), gr.data(), k);
            mpn_tdiv_qr(gq.data(), gr.data(), 0, gt.data(), 2 * k, reinterpret_cast<const mp_limb_t*>(n.data()), k);
        });
        // The 52-bit Montgomery product of mont52.h on the same N, as a
        // power runs it (operands kept in 52-bit form), where IFMA is in use.
        double lanes = 0;
        if (modern::Lanes52InUse() == modern::Lanes52::Ifma && k >= 2) {
            const modern::Radix52Modulus radix(n.data(), k);
            std::vector<std::uint64_t> x(radix.Lanes()), y(radix.Lanes());
            radix.ToRadix(x.data(), a.data());
            radix.ToRadix(y.data(), b.data());
            lanes = NanosPerCall([&] { radix.Mul(x.data(), x.data(), y.data(), modern::Lanes52::Ifma); });
        }
        lanesColumn.push_back(lanes);
        // The product MontN runs: the adx kernel, else the plain one, else the general path.
        const double bestMul = runAdx ? mulAdx : hasPlain ? mulPlain : separate;
        const double bestSqr = runAdx ? sqrAdx : hasPlain ? sqrPlain : separate;
        std::printf("%3zu %9.1f %9.1f %9.1f %9.1f %9.2f | %9.1f %9.1f %9.1f | %7.2f\n", k, mulPlain, mulAdx, separate,
                    gmpMul, bestMul / gmpMul, sqrPlain, sqrAdx, gmpSqr, bestSqr / gmpSqr);
    }
    std::printf("\nThe 52-bit Montgomery product (mont52.h, IFMA) on the same moduli, ns:\n");
    for (std::size_t k = 1; k <= lanesColumn.size(); ++k)
        if (lanesColumn[k - 1] > 0) std::printf("%3zu %9.1f\n", k, lanesColumn[k - 1]);
    return 0;
}
