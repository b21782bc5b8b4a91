// Pollard-Brent rho over the three Montgomery contexts.
//
// Brent's search: x is the point saved at step r (r = 1, 2, 4, ...); the walk
// y runs r more steps comparing each with x, so a cycle of length l modulo p
// is seen once r >= l and the walk is past its tail. The comparisons are
// products q = prod (x - y) mod N, one gcd(q, N) per batch. gcd(q, N) = N
// means the batch overshot (several primes at once, or q hit 0 mod N): the
// walk repeats the batch from its saved start ys with one gcd per step.
//
// Working on Montgomery forms changes nothing for the gcds: a form is the
// residue times R, and R is a unit modulo N.
#include "factor/modern/rho.h"

#include <algorithm>
#include <bit>

#include "factor/modern/montgomery.h"

namespace modern {

namespace {

// Work between two polls, in limb products (about a millisecond).
constexpr std::uint64_t kPollWork = 1u << 20;

DLimb GcdU128(DLimb a, DLimb b) {
    if (a == 0) return b;
    if (b == 0) return a;
    auto ctz = [](DLimb v) {
        const Limb low = static_cast<Limb>(v);
        return low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(static_cast<Limb>(v >> 64));
    };
    const int shift = std::min(ctz(a), ctz(b));
    a >>= ctz(a);
    while (b != 0) {
        b >>= ctz(b);
        if (a > b) std::swap(a, b);
        b -= a;
    }
    return a << shift;
}

// gcd(form, N) in each context's own terms.
Nat GcdWith(const Mont64& ctx, const Mont64::Elem& a) { return Nat(GcdLimb(a, ctx.N())); }
Nat GcdWith(const Mont128& ctx, const Mont128::Elem& a) { return Nat::FromU128(GcdU128(a, ctx.N())); }
Nat GcdWith(const MontN& ctx, const MontN::Elem& a) { return Nat::Gcd(ctx.Form(a), ctx.Modulus()); }

template <class Ctx>
class Walk {
public:
    using Elem = typename Ctx::Elem;
    Walk(const Ctx& ctx, std::uint64_t c) : ctx_(ctx), c_(ctx.To(Nat(c))) {}
    void Step(Elem& y) const {
        ctx_.Sqr(y, y);
        ctx_.Add(y, y, c_);
    }

private:
    const Ctx& ctx_;
    Elem c_;
};

template <class Ctx>
RhoResult RhoOver(const Ctx& ctx, const RhoOptions& options, Poll& poll) {
    using Elem = typename Ctx::Elem;
    const Nat& n = ctx.Modulus();
    RhoResult result;
    const std::uint64_t perStep = static_cast<std::uint64_t>(ctx.Limbs()) * ctx.Limbs() * 2 + 16;
    std::uint64_t sincePoll = 0;
    const std::uint64_t batch = std::max(1u, options.batch);
    auto spend = [&](std::uint64_t steps) {
        result.iterations += steps;
        sincePoll += steps * perStep;
        if (sincePoll >= kPollWork) {
            sincePoll = 0;
            if (poll.Check()) result.stopped = true;
        }
        return result.stopped || result.iterations >= options.iterations;
    };

    for (std::uint64_t c = options.c; !result.stopped && result.iterations < options.iterations; ++c) {
        // c = 0 and c = -2 give degenerate walks; step over them.
        if (Nat(c) % n == Nat() || Nat(c + 2) % n == Nat()) continue;
        const Walk<Ctx> walk(ctx, c);
        Elem y = ctx.To(Nat(options.x0));
        Elem x = y, ys = y, q = ctx.One(), diff = y;
        Nat g(1);
        bool out = false;
        for (std::uint64_t r = 1; g.IsOne() && !out; r *= 2) {
            x = y;
            for (std::uint64_t i = 0; i < r && !out; i += batch) {
                const std::uint64_t steps = std::min(batch, r - i);
                for (std::uint64_t j = 0; j < steps; ++j) walk.Step(y);
                out = spend(steps);
            }
            for (std::uint64_t k = 0; k < r && g.IsOne() && !out; k += batch) {
                ys = y;
                const std::uint64_t steps = std::min(batch, r - k);
                for (std::uint64_t i = 0; i < steps; ++i) {
                    walk.Step(y);
                    ctx.Sub(diff, x, y);
                    ctx.Mul(q, q, diff);
                }
                g = GcdWith(ctx, q);
                out = spend(steps);
            }
        }
        if (g.IsOne()) break;  // budget spent or stopped
        if (g == n) {
            // The batch overshot: its steps one gcd at a time.
            g = n;
            for (std::uint64_t i = 0; i < batch && (g.IsOne() || g == n); ++i) {
                walk.Step(ys);
                ctx.Sub(diff, x, ys);
                g = GcdWith(ctx, diff);
                if (g == n) break;  // the cycle closed modulo N itself
            }
        }
        if (!g.IsOne() && g != n) {
            result.factor = std::move(g);
            return result;
        }
        ++result.restarts;
    }
    return result;
}

}  // namespace

RhoResult PollardRho(const Nat& n, const RhoOptions& options, Poll& poll) {
    if (n < Nat(4)) return RhoResult{};
    if (n.IsEven()) {
        RhoResult even;
        even.factor = Nat(2);
        return even;
    }
    return ForModulus(n, [&](const auto& ctx) { return RhoOver(ctx, options, poll); });
}

std::uint64_t PollardRho64(std::uint64_t n, std::uint64_t iterations, std::uint64_t c) {
    NoPoll never;
    RhoOptions options;
    options.iterations = iterations;
    options.c = c;
    const RhoResult found = PollardRho(Nat(n), options, never);
    return found.factor ? found.factor->Low64() : 0;
}

}  // namespace modern
