// The Baillie-PSW probable-prime test.
//
// Strong test to base 2: with N - 1 = d 2^s (d odd), N passes when 2^d = 1 or
// 2^(d 2^r) = -1 (mod N) for some 0 <= r < s. The power is formed by
// squarings and doublings only (multiplying by the base 2 is an addition).
//
// Strong Lucas test (Selfridge's parameters P = 1, Q = (1 - D)/4, (D/N) = -1):
// with N + 1 = d 2^s, N passes when U_d = 0 or V_(d 2^r) = 0 for some
// 0 <= r < s. Only V is walked, by the chain
//   V_2k = V_k^2 - 2Q^k,   V_2k+1 = V_k V_k+1 - P Q^k,
// keeping (V_k, V_k+1, Q^k). U_d follows from D U_k = 2V_k+1 - P V_k; D is a
// unit modulo N (its Jacobi symbol is -1), so U_d = 0 exactly when
// 2V_d+1 = P V_d, and no division is needed.
//
// D is searched over 5, -7, 9, -11, ...; a symbol 0 means N shares a factor
// with |D| (composite unless N = |D|). A square N never finds a D, hence the
// square check first.
#include "factor/modern/bpsw.h"

#include <array>
#include <cstdlib>

#include "factor/modern/montgomery.h"
#include "factor/modern/primesieve.h"

namespace modern {

namespace {

constexpr std::uint64_t kTrialLimit = 1000;

// The primes below 1000, and products of consecutive ones below 2^64 so one
// remainder of N serves several primes.
struct SmallPrimes {
    std::array<std::uint32_t, 168> primes{};
    int count = 0;
    struct Group {
        std::uint64_t product;
        int first, last;  // primes[first .. last)
    };
    std::array<Group, 64> groups{};
    int groupCount = 0;

    SmallPrimes() {
        for (std::uint32_t p : PrimeTable()) {
            if (p >= kTrialLimit) break;
            primes[count++] = p;
        }
        for (int i = 0; i < count;) {
            Group g{1, i, i};
            while (g.last < count && g.product <= ~std::uint64_t{0} / primes[g.last]) g.product *= primes[g.last++];
            groups[groupCount++] = g;
            i = g.last;
        }
    }
};

const SmallPrimes& Primes() {
    static const SmallPrimes table;
    return table;
}

// Work between two polls, in limb products (about a millisecond).
constexpr std::uint64_t kPollWork = 1u << 20;

class WorkMeter {
public:
    WorkMeter(Poll* poll, std::size_t limbs) : poll_(poll), perStep_(static_cast<std::uint64_t>(limbs) * limbs + 16) {}
    // Counts one step; true when the poll said stop.
    bool Step() {
        if (poll_ == nullptr) return false;
        done_ += perStep_;
        if (done_ < kPollWork) return false;
        done_ = 0;
        return poll_->Check();
    }

private:
    Poll* poll_;
    std::uint64_t perStep_;
    std::uint64_t done_ = 0;
};

// The element for a small signed constant.
template <class Ctx>
typename Ctx::Elem Constant(const Ctx& ctx, std::int64_t value) {
    typename Ctx::Elem x = ctx.To(Nat(static_cast<std::uint64_t>(value < 0 ? -value : value)));
    if (value < 0) ctx.Neg(x, x);
    return x;
}

// nullopt: stopped. Needs N odd >= 3.
template <class Ctx>
std::optional<bool> StrongBase2(const Ctx& ctx, const Nat& n, Poll* poll) {
    const Nat nMinus1 = n - Nat(1);
    const std::size_t s = nMinus1.TrailingZeros();
    const Nat d = nMinus1 >> s;
    WorkMeter meter(poll, ctx.Limbs());
    const typename Ctx::Elem one = ctx.One();
    typename Ctx::Elem minusOne;
    ctx.Neg(minusOne, one);
    typename Ctx::Elem x = one;
    for (std::size_t i = d.BitLength(); i-- > 0;) {
        ctx.Sqr(x, x);
        if (d.Bit(i)) ctx.Add(x, x, x);
        if (meter.Step()) return std::nullopt;
    }
    if (ctx.Equal(x, one) || ctx.Equal(x, minusOne)) return true;
    for (std::size_t r = 1; r < s; ++r) {
        ctx.Sqr(x, x);
        if (ctx.Equal(x, minusOne)) return true;
        if (ctx.Equal(x, one)) return false;  // 1 reached without passing -1
        if (meter.Step()) return std::nullopt;
    }
    return false;
}

template <class Ctx>
std::optional<bool> StrongBase(const Ctx& ctx, const Nat& n, std::uint64_t base) {
    const Nat nMinus1 = n - Nat(1);
    const std::size_t s = nMinus1.TrailingZeros();
    const Nat d = nMinus1 >> s;
    const typename Ctx::Elem one = ctx.One();
    typename Ctx::Elem minusOne;
    ctx.Neg(minusOne, one);
    typename Ctx::Elem x;
    ctx.Pow(x, ctx.To(Nat(base)), d);
    if (ctx.Equal(x, one) || ctx.Equal(x, minusOne)) return true;
    for (std::size_t r = 1; r < s; ++r) {
        ctx.Sqr(x, x);
        if (ctx.Equal(x, minusOne)) return true;
        if (ctx.Equal(x, one)) return false;
    }
    return false;
}

// Selfridge's D for N: the first of 5, -7, 9, -11, ... with (D/N) = -1.
// 0 when some |D| < N shares a factor with N (N is composite then).
std::int64_t SelfridgeD(const Nat& n) {
    std::int64_t d = 5;
    while (true) {
        const int j = Jacobi(d, n);
        if (j == -1) return d;
        if (j == 0 && Nat(static_cast<std::uint64_t>(std::llabs(d))) != n) return 0;
        d = d > 0 ? -(d + 2) : -d + 2;
    }
}

// The strong Lucas test for N with its D (P = 1).
template <class Ctx>
std::optional<bool> StrongLucas(const Ctx& ctx, const Nat& n, std::int64_t dValue, Poll* poll) {
    const std::int64_t qValue = (1 - dValue) / 4;
    const Nat nPlus1 = n + Nat(1);
    const std::size_t s = nPlus1.TrailingZeros();
    const Nat d = nPlus1 >> s;
    WorkMeter meter(poll, ctx.Limbs());
    using Elem = typename Ctx::Elem;
    const Elem q = Constant(ctx, qValue);
    const Elem one = ctx.One();
    Elem two;
    ctx.Add(two, one, one);
    // k = 0: V_0 = 2, V_1 = P = 1, Q^0 = 1.
    Elem vk = two, vk1 = one, qk = one;
    Elem t, u;
    for (std::size_t i = d.BitLength(); i-- > 0;) {
        // t := V_k V_k+1 - P Q^k  (= V_2k+1)
        ctx.Mul(t, vk, vk1);
        ctx.Sub(t, t, qk);
        if (d.Bit(i)) {
            // (V_2k+1, V_2k+2 = V_k+1^2 - 2 Q^(k+1), Q^(2k+1))
            ctx.Mul(u, qk, q);       // Q^(k+1)
            ctx.Sqr(vk1, vk1);
            ctx.Sub(vk1, vk1, u);
            ctx.Sub(vk1, vk1, u);
            vk = t;
            ctx.Mul(qk, qk, u);      // Q^k Q^(k+1)
        } else {
            // (V_2k = V_k^2 - 2 Q^k, V_2k+1, Q^2k)
            ctx.Sqr(vk, vk);
            ctx.Sub(vk, vk, qk);
            ctx.Sub(vk, vk, qk);
            vk1 = t;
            ctx.Sqr(qk, qk);
        }
        if (meter.Step()) return std::nullopt;
    }
    // U_d = 0  <=>  2 V_d+1 = P V_d.
    ctx.Add(t, vk1, vk1);
    if (ctx.Equal(t, vk)) return true;
    // V_(d 2^r) = 0 for some 0 <= r < s.
    for (std::size_t r = 0; r < s; ++r) {
        if (ctx.IsZero(vk)) return true;
        if (r + 1 == s) break;
        ctx.Sqr(vk, vk);
        ctx.Sub(vk, vk, qk);
        ctx.Sub(vk, vk, qk);
        ctx.Sqr(qk, qk);
        if (meter.Step()) return std::nullopt;
    }
    return false;
}

// Trial division: Composite when a prime below 1000 divides N (N not that
// prime), Proven when N is such a prime or below 1000^2 with no such divisor,
// nullopt when undecided.
std::optional<Verdict> TrialDivision(const Nat& n) {
    const SmallPrimes& table = Primes();
    if (n.FitsU64() && n.Low64() < kTrialLimit) {
        const std::uint64_t v = n.Low64();
        for (int i = 0; i < table.count; ++i)
            if (table.primes[i] == v) return Verdict{Certainty::Proven, "trial division"};
        return Verdict{Certainty::Composite, "trial division"};
    }
    for (int g = 0; g < table.groupCount; ++g) {
        const std::uint64_t rem = n.ModLimb(table.groups[g].product);
        for (int i = table.groups[g].first; i < table.groups[g].last; ++i)
            if (rem % table.primes[i] == 0) return Verdict{Certainty::Composite, "trial division"};
    }
    if (n.FitsU64() && n.Low64() < kTrialLimit * kTrialLimit) return Verdict{Certainty::Proven, "trial division"};
    return std::nullopt;
}

template <class Ctx>
std::optional<Verdict> ProbableTests(const Ctx& ctx, const Nat& n, Poll* poll) {
    const std::optional<bool> base2 = StrongBase2(ctx, n, poll);
    if (!base2) return std::nullopt;
    if (!*base2) return Verdict{Certainty::Composite, "base 2"};
    const std::int64_t d = SelfridgeD(n);
    if (d == 0) return Verdict{Certainty::Composite, "Lucas"};
    const std::optional<bool> lucas = StrongLucas(ctx, n, d, poll);
    if (!lucas) return std::nullopt;
    if (!*lucas) return Verdict{Certainty::Composite, "Lucas"};
    if (n.FitsU64()) return Verdict{Certainty::Proven, "BPSW below 2^64"};
    return Verdict{Certainty::Probable, "BPSW"};
}

std::optional<Verdict> Run(const Nat& n, Poll* poll) {
    if (n < Nat(2)) return Verdict{Certainty::Composite, "trial division"};
    if (std::optional<Verdict> trial = TrialDivision(n)) return trial;
    if (Nat::IsSquare(n)) return Verdict{Certainty::Composite, "square"};
    return ForModulus(n, [&](const auto& ctx) { return ProbableTests(ctx, n, poll); });
}

}  // namespace

Verdict Bpsw(const Nat& n) { return *Run(n, nullptr); }

std::optional<Verdict> Bpsw(const Nat& n, Poll& poll) { return Run(n, &poll); }

bool IsPrime64(std::uint64_t n) { return Bpsw(Nat(n)).IsPrime(); }

bool IsStrongProbablePrime(const Nat& n, std::uint64_t base) {
    return *ForModulus(n, [&](const auto& ctx) { return StrongBase(ctx, n, base); });
}

bool IsStrongLucasProbablePrime(const Nat& n) {
    const std::int64_t d = SelfridgeD(n);
    if (d == 0) return false;
    return *ForModulus(n, [&](const auto& ctx) { return StrongLucas(ctx, n, d, nullptr); });
}

int Jacobi64(std::int64_t a, std::uint64_t n) {
    int result = 1;
    std::uint64_t x;
    if (a < 0) {
        x = static_cast<std::uint64_t>(-(a + 1)) + 1;  // |a| without overflow
        if (n % 4 == 3) result = -result;            // (-1/n)
    } else {
        x = static_cast<std::uint64_t>(a);
    }
    x %= n;
    std::uint64_t m = n;
    while (x != 0) {
        while (x % 2 == 0) {
            x /= 2;
            if (m % 8 == 3 || m % 8 == 5) result = -result;  // (2/m)
        }
        std::swap(x, m);
        if (x % 4 == 3 && m % 4 == 3) result = -result;     // reciprocity
        x %= m;
    }
    return m == 1 ? result : 0;
}

int Jacobi(std::int64_t a, const Nat& n) {
    if (n.FitsU64()) return Jacobi64(a, n.Low64());
    int result = 1;
    std::uint64_t x;
    if (a < 0) {
        x = static_cast<std::uint64_t>(-(a + 1)) + 1;
        if ((n.Low64() & 3) == 3) result = -result;
    } else {
        x = static_cast<std::uint64_t>(a);
    }
    if (x == 0) return 0;  // n > 1 here
    // Strip factors of two from x, then reciprocity brings n below x.
    while (x % 2 == 0) {
        x /= 2;
        const std::uint64_t n8 = n.Low64() & 7;
        if (n8 == 3 || n8 == 5) result = -result;
    }
    if (x == 1) return result;
    if ((x & 3) == 3 && (n.Low64() & 3) == 3) result = -result;
    return result * Jacobi64(static_cast<std::int64_t>(n.ModLimb(x)), x);
}

}  // namespace modern
