// The N - 1, N + 1 and combined proofs, and the search for the primes they
// need (see prove.h for the theorems).
//
// The conditions on each side are checked once and give the side's proven
// modulus: F1 (every prime of N is 1 mod F1) or F2 (every prime of N is +-1
// mod F2). The three conclusions then differ only in how they finish: the
// F1 root and cube-root tests, F2 - 1 beyond the root, or a division by the
// few candidates of the allowed residue classes up to sqrt(N).
//
// The search keeps, for N - 1 and for N + 1, the primes found so far and the
// cofactors not yet split. Each round spends more effort on the cofactors —
// rho, then one ECM step after another — and after any new prime the
// theorems are tried again. A cofactor that passes BPSW is a prime to use
// once it is proven: below 2^64 at once, above by a proof of its own under
// the same deadline.
//
// Time. Every long loop of a proof — each power and Lucas ladder, the trial
// division of N - 1 and N + 1, the class searches — counts its work in limb
// products and asks the poll about once a millisecond, so that the user's
// stop, the caller's deadline and the proof's own budget all end it within
// a few milliseconds; a proof cut short concludes nothing. The theorems are
// tried only when the factored parts are large enough for one of them to
// conclude (the conditions cost a power per prime used).
#include "factor/modern/prove.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "factor/modern/ecm.h"
#include "factor/modern/ecm_field.h"
#include "factor/modern/montgomery.h"
#include "factor/modern/primesieve.h"
#include "factor/modern/rho.h"

namespace modern {
namespace {

// At most this many candidate divisors are tried by a class search.
constexpr std::uint64_t kMaxCandidates = 200000;
// N - 1 and N + 1 are divided by every prime below this.
constexpr std::uint32_t kTrialLimit = 1u << 20;
// Witness bases (N - 1) and Lucas parameters (N + 1) tried before giving up.
constexpr int kMaxBases = 64;
constexpr int kMaxLucasParameters = 64;

const Nat& Two64() {
    static const Nat two64 = Nat(1) << 64;
    return two64;
}

// Work between two polls, in limb products (about a millisecond).
constexpr std::uint64_t kPollWork = 1u << 20;

// The poll of a proof's long loops: work is counted, and the poll is asked
// once a millisecond's worth has been done. Once it said stop, it stays
// stopped.
class Watch {
public:
    explicit Watch(Poll& poll) : poll_(poll) {}
    // Counts `work` limb products; true when the work must stop.
    bool Spend(std::uint64_t work) {
        if (stopped_) return true;
        spent_ += work;
        if (spent_ < kPollWork) return false;
        spent_ = 0;
        stopped_ = poll_.Check();
        return stopped_;
    }
    bool Stopped() const { return stopped_; }

private:
    Poll& poll_;
    std::uint64_t spent_ = 0;
    bool stopped_ = false;
};

// The cost of one product modulo N, in limb products.
template <class Ctx>
std::uint64_t ProductWork(const Ctx& c) {
    const std::uint64_t k = c.Limbs();
    return 2 * k * k + 16;
}

// base^e in the context, by windows of four bits; nullopt when stopped.
template <class Ctx>
std::optional<typename Ctx::Elem> WatchedPow(const Ctx& c, const typename Ctx::Elem& base, const Nat& e,
                                             Watch& watch) {
    using E = typename Ctx::Elem;
    constexpr unsigned kWindow = 4;
    E table[1u << kWindow];
    table[0] = c.One();
    table[1] = base;
    for (unsigned i = 2; i < (1u << kWindow); ++i) c.Mul(table[i], table[i - 1], base);
    const std::uint64_t work = ProductWork(c);
    E x = c.One();
    const std::size_t windows = (e.BitLength() + kWindow - 1) / kWindow;
    for (std::size_t w = windows; w-- > 0;) {
        unsigned digit = 0;
        for (unsigned b = kWindow; b-- > 0;) {
            c.Sqr(x, x);
            digit = 2 * digit + (e.Bit(w * kWindow + b) ? 1u : 0u);
        }
        if (digit != 0) c.Mul(x, x, table[digit]);
        if (watch.Spend((kWindow + 1) * work)) return std::nullopt;
    }
    return x;
}

// V_k(P, 1) in the context, P given as an element, by the ladder on
// (V_m, V_(m+1)); nullopt when stopped. V_(jk)(P) = V_j(V_k(P)), so a
// ladder on a small j finishes a large index cheaply.
template <class Ctx>
std::optional<typename Ctx::Elem> WatchedLucasV(const Ctx& c, const typename Ctx::Elem& pe, const Nat& k,
                                                Watch& watch) {
    using E = typename Ctx::Elem;
    const E two = c.To(Nat(2));
    E v0 = two, v1 = pe, t = c.Zero();
    const std::uint64_t work = ProductWork(c);
    for (std::size_t bit = k.BitLength(); bit-- > 0;) {
        c.Mul(t, v0, v1);
        c.Sub(t, t, pe);             // V_(2m+1)
        if (k.Bit(bit)) {
            c.Sqr(v1, v1);
            c.Sub(v1, v1, two);      // V_(2m+2)
            v0 = t;
        } else {
            c.Sqr(v0, v0);
            c.Sub(v0, v0, two);      // V_(2m)
            v1 = t;
        }
        if (watch.Spend(2 * work)) return std::nullopt;
    }
    return v0;
}

// q's full power in m, and m without it.
Nat FullPower(Nat& m, const Nat& q) {
    Nat power(1), quotient, remainder;
    for (;;) {
        Nat::DivMod(m, q, quotient, remainder);
        if (!remainder.IsZero()) return power;
        m = quotient;
        power *= q;
    }
}

// Whether `classes` residue classes modulo `modulus` have few enough
// candidates up to sqrt(N) to be tried.
bool ClassesFew(const Nat& n, const Nat& modulus, std::size_t classes) {
    const Nat per_class = Nat::Isqrt(n) / modulus + Nat(1);
    return !(per_class > Nat(kMaxCandidates / classes));
}

// Every divisor below sqrt(N) in the classes residue (mod modulus) with
// c >= 2: Composite when one divides N, Prime when none does, Unknown when
// there are too many to try (or the watch stopped the search).
ProofOutcome SearchClasses(const Nat& n, const Nat& modulus, const std::vector<Nat>& residues, Watch& watch) {
    if (!ClassesFew(n, modulus, residues.size())) return ProofOutcome::Unknown;
    const Nat root = Nat::Isqrt(n);
    for (const Nat& residue : residues) {
        Nat c = residue % modulus;
        while (c < Nat(2)) c += modulus;
        for (; c <= root; c += modulus) {
            if ((n % c).IsZero()) return ProofOutcome::Composite;
            if (watch.Spend(n.Size() * c.Size() + 16)) return ProofOutcome::Unknown;
        }
    }
    return ProofOutcome::Prime;
}

// The proven modulus of one side, or how the side ended.
struct SideResult {
    ProofOutcome outcome = ProofOutcome::Unknown;   // Prime here means: conditions hold
    Nat modulus;
    Nat bound{1};   // N - 1 side: every prime of N is also above modulus * bound
};

// The part of m made of the listed primes, each to its full power in m;
// m keeps the rest, the listed primes that divide go to `used`.
Nat FactoredPart(Nat& m, const std::vector<Nat>& primes, std::vector<Nat>* used = nullptr) {
    Nat f(1);
    for (const Nat& q : primes) {
        if (q < Nat(2)) continue;
        const Nat power = FullPower(m, q);
        if (power.IsOne()) continue;
        f *= power;
        if (used != nullptr) used->push_back(q);
    }
    return f;
}

const std::uint64_t kBases[] = {2,  3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53,
                                59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107, 109, 113, 127, 131,
                                137, 139, 149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199,
                                211, 223, 227, 229, 233, 239, 241, 251, 257, 263, 269, 271, 277, 281,
                                283, 293, 307, 311};
static_assert(sizeof(kBases) / sizeof(kBases[0]) >= kMaxBases);

// gcd(x - 1, N) for a residue x, x - 1 taken mod N.
Nat GcdLessOne(const Nat& x, const Nat& n) { return Nat::Gcd(x + n - Nat(1), n); }

// Pocklington's conditions for the listed primes of N - 1. When the list
// holds every prime of N - 1 below trial_bound, the rest R = (N - 1)/F1 has
// only primes above it, and a base a0 with gcd(a0^F1 - 1, N) = 1 (and
// a0^(N-1) = 1) makes the order of a0 modulo any prime p of N a multiple of
// one of them: F1 times a prime above trial_bound divides p - 1, and
// p > F1 * trial_bound. Stopped by the watch, the side concludes nothing.
template <class Ctx>
SideResult CheckMinusSideIn(const Ctx& ctx, const Nat& n, const std::vector<Nat>& primes, const Nat& trial_bound,
                            Watch& watch) {
    SideResult result;
    const Nat n_minus_1 = n - Nat(1);
    Nat rest = n_minus_1;
    std::vector<Nat> used;
    const Nat f1 = FactoredPart(rest, primes, &used);
    // a^e as a plain residue; nullopt when stopped.
    auto pow = [&](const Nat& a, const Nat& e) -> std::optional<Nat> {
        const std::optional<typename Ctx::Elem> x = WatchedPow(ctx, ctx.To(a), e, watch);
        if (!x) return std::nullopt;
        return ctx.From(*x);
    };
    for (const Nat& q : used) {
        const Nat exponent = n_minus_1 / q;
        bool witnessed = false;
        for (int i = 0; i < kMaxBases && !witnessed; ++i) {
            const Nat a(kBases[i]);
            if (a >= n) break;
            const std::optional<Nat> x = pow(a, exponent);
            if (!x) return result;
            const std::optional<Nat> full = pow(*x, q);   // a^(N-1)
            if (!full) return result;
            if (!full->IsOne()) {
                result.outcome = ProofOutcome::Composite;   // a Fermat witness
                return result;
            }
            const Nat g = GcdLessOne(*x, n);
            if (g.IsOne()) witnessed = true;
            else if (g != n) {
                result.outcome = ProofOutcome::Composite;
                return result;
            }
        }
        if (!witnessed) return result;
    }
    result.outcome = ProofOutcome::Prime;
    result.modulus = f1;
    if (trial_bound > Nat(1) && !rest.IsOne()) {
        for (int i = 0; i < 8; ++i) {
            const std::optional<Nat> x = pow(Nat(kBases[i]), f1);
            if (!x) break;   // stopped: the side holds without the bound
            const std::optional<Nat> full = pow(*x, rest);
            if (!full) break;
            if (!full->IsOne()) {
                result.outcome = ProofOutcome::Composite;
                return result;
            }
            if (GcdLessOne(*x, n).IsOne()) {
                result.bound = trial_bound;
                break;
            }
        }
    }
    return result;
}

SideResult CheckMinusSide(const Nat& n, const std::vector<Nat>& primes, const Nat& trial_bound, Watch& watch) {
    return ForModulus(n, [&](const auto& ctx) { return CheckMinusSideIn(ctx, n, primes, trial_bound, watch); });
}

// The Lucas conditions for the listed primes of N + 1, one P for all. With
// q the first listed prime, V_(N+1) = V_q(V_((N+1)/q)): one ladder per
// prime. Stopped by the watch, the side concludes nothing.
template <class Ctx>
SideResult CheckPlusSideIn(const Ctx& ctx, const Nat& n, const std::vector<Nat>& primes, Watch& watch) {
    using E = typename Ctx::Elem;
    SideResult result;
    const Nat n_plus_1 = n + Nat(1);
    Nat rest = n_plus_1;
    std::vector<Nat> used;
    const Nat f2 = FactoredPart(rest, primes, &used);
    if (used.empty()) return result;
    const E two = ctx.To(Nat(2));
    int tried = 0;
    for (std::uint64_t p = 3; tried < kMaxLucasParameters && p < 100000; ++p) {
        const std::int64_t d = static_cast<std::int64_t>(p * p) - 4;
        if (Nat(static_cast<std::uint64_t>(d)) >= n) break;
        const int j = Jacobi(d, n);
        if (j == 0) {
            result.outcome = ProofOutcome::Composite;   // D < N shares a factor with N
            return result;
        }
        if (j == 1) continue;
        ++tried;
        const E pe = ctx.To(Nat(p));
        bool all = true;
        for (std::size_t i = 0; i < used.size(); ++i) {
            const Nat& q = used[i];
            const std::optional<E> v = WatchedLucasV(ctx, pe, n_plus_1 / q, watch);
            if (!v) return result;
            if (i == 0) {
                const std::optional<E> full = WatchedLucasV(ctx, *v, q, watch);   // V_(N+1)
                if (!full) return result;
                if (!ctx.Equal(*full, two)) {
                    result.outcome = ProofOutcome::Composite;
                    return result;
                }
            }
            const Nat g = Nat::Gcd(ctx.From(*v) + n - Nat(2), n);   // gcd(V - 2, N), taken mod N
            if (g.IsOne()) continue;
            if (g != n) {
                result.outcome = ProofOutcome::Composite;
                return result;
            }
            all = false;
            break;
        }
        if (all) {
            result.outcome = ProofOutcome::Prime;
            result.modulus = f2;
            return result;
        }
    }
    return result;
}

SideResult CheckPlusSide(const Nat& n, const std::vector<Nat>& primes, Watch& watch) {
    return ForModulus(n, [&](const auto& ctx) { return CheckPlusSideIn(ctx, n, primes, watch); });
}

// Every prime of N is 1 mod F and above F B. Beyond the root that is
// enough. Beyond the cube root N has at most two primes, (aF + 1)(bF + 1)
// with a, b >= B; then c = (N - 1)/F = abF + s with s = a + b, so s = c
// (mod F), and (a - B)(b - B) >= 0 bounds s <= ab/B + B <= c/(FB) + B. Each
// such s gives ab = (c - s)/F, and N is composite exactly when for one of
// them s^2 - 4ab is a square (a - b)^2 whose a, b multiply back to N. With
// B = 1 this is the cube-root test of Brillhart, Lehmer and Selfridge (one
// or two values of s). Below the cube root, the candidates 1 + kF (k >= B)
// up to the root when they are few.
// Whether OneModF can decide for these F and B, before any of its work.
bool OneModFDecidable(const Nat& n, const Nat& f, const Nat& b) {
    if (f.IsZero() || b.IsZero()) return false;
    const Nat fb = f * b;
    if (fb * fb >= n) return true;
    if (fb * fb * fb >= n) {
        const Nat s_max = (n - Nat(1)) / f / fb + b;
        return !(s_max / f > Nat(kMaxCandidates));
    }
    return !(Nat::Isqrt(n) / f > Nat(kMaxCandidates) + b);
}

ProofOutcome OneModF(const Nat& n, const Nat& f, const Nat& b, Watch& watch) {
    if (!OneModFDecidable(n, f, b)) return ProofOutcome::Unknown;
    const Nat fb = f * b;
    if (fb * fb >= n) return ProofOutcome::Prime;
    const Nat root = Nat::Isqrt(n);
    const std::uint64_t work = n.Size() * n.Size() + 16;
    if (fb * fb * fb >= n) {
        const Nat c = (n - Nat(1)) / f;
        const Nat s_max = c / fb + b;
        for (Nat s = c % f; s <= s_max; s += f) {
            if (watch.Spend(work)) return ProofOutcome::Unknown;
            if (s < b + b || s > c) continue;
            const Nat product = (c - s) / f;
            const Nat s_squared = s * s, four_product = product * Nat(4);
            if (s_squared < four_product) continue;
            Nat r;
            if (!Nat::IsSquare(s_squared - four_product, &r)) continue;
            if ((s + r).IsOdd() || r >= s) continue;
            const Nat a = (s + r) / Nat(2), a2 = (s - r) / Nat(2);
            if ((a * f + Nat(1)) * (a2 * f + Nat(1)) == n) return ProofOutcome::Composite;
        }
        return ProofOutcome::Prime;
    }
    // Candidates 1 + kF for k >= B up to the root.
    for (Nat c = fb + Nat(1); c <= root; c += f) {
        if ((n % c).IsZero()) return ProofOutcome::Composite;
        if (watch.Spend(work)) return ProofOutcome::Unknown;
    }
    return ProofOutcome::Prime;
}

// Whether FinishPlus can decide for this F2.
bool PlusDecidable(const Nat& n, const Nat& f2) {
    if (f2 < Nat(3)) return false;
    const Nat f2_minus_1 = f2 - Nat(1);
    return f2_minus_1 * f2_minus_1 > n || ClassesFew(n, f2, 2);
}

ProofOutcome FinishPlus(const Nat& n, const Nat& f2, Watch& watch) {
    if (f2 < Nat(3)) return ProofOutcome::Unknown;
    const Nat f2_minus_1 = f2 - Nat(1);
    if (f2_minus_1 * f2_minus_1 > n) return ProofOutcome::Prime;
    return SearchClasses(n, f2, {Nat(1), f2_minus_1}, watch);
}

// Whether FinishBoth can decide for these F1 and F2.
bool BothDecidable(const Nat& n, const Nat& f1, const Nat& f2) {
    if (f1.IsZero() || f2.IsZero()) return false;
    return ClassesFew(n, f1 / Nat::Gcd(f1, f2) * f2, 2);
}

ProofOutcome FinishBoth(const Nat& n, const Nat& f1, const Nat& f2, Watch& watch) {
    // gcd(F1, F2) divides gcd(N - 1, N + 1) = 2.
    const Nat d = Nat::Gcd(f1, f2);
    const Nat g = f1 / d * f2;   // lcm
    // r = 1 + F1 t with F1 t = -2 (mod F2): (F1/d) t = -2/d (mod F2/d).
    const Nat m = f2 / d;
    Nat t;
    if (!m.IsOne()) {
        const std::optional<Nat> inverse = Inverse(f1 / d, m);
        if (!inverse) return ProofOutcome::Unknown;
        const Nat c = Nat(2) / d;
        t = (m - (c * *inverse) % m) % m;
    }
    const Nat r = (Nat(1) + f1 * t) % g;
    return SearchClasses(n, g, {Nat(1), r}, watch);
}

// A poll that also stops at a deadline; remembers whether the outer poll
// (the user) said stop.
class DeadlinePoll final : public Poll {
public:
    DeadlinePoll(Poll& outer, std::chrono::steady_clock::time_point deadline)
        : outer_(outer), deadline_(deadline) {}
    bool Check() override {
        if (outer_.Check()) {
            user_stop_ = true;
            return true;
        }
        return std::chrono::steady_clock::now() >= deadline_;
    }
    bool ProgressWanted() const override { return outer_.ProgressWanted(); }
    void Progress(std::string_view what) override { outer_.Progress(what); }
    // Asks the outer poll too: between the steps of the search.
    bool Expired() { return user_stop_ || Check(); }

private:
    Poll& outer_;
    std::chrono::steady_clock::time_point deadline_;
    bool user_stop_ = false;
};

class Prover {
public:
    Prover(DeadlinePoll& poll, const ProveOptions& options) : poll_(poll), options_(options), watch_(poll) {}

    // Proven (with the method) or nullopt; composite is reported through
    // `composite`.
    std::optional<std::string_view> ProveLarge(const Nat& n, int depth, bool& composite) {
        composite = false;
        Side minus, plus;
        minus.rest = n - Nat(1);
        plus.rest = n + Nat(1);
        for (Side* side : {&minus, &plus}) TrialDivide(*side);
        // Cut short, the trial division does not list every prime below its
        // limit, which the N - 1 side's bound takes for granted.
        if (watch_.Stopped()) return std::nullopt;
        // The small primes alone may be enough (N + 1 = 2^k for a Mersenne
        // prime); then the large cofactors need no test.
        const std::optional<std::string_view> early = TryTheorems(n, minus, plus, composite);
        if (early || composite) return early;

        // Effort stays at a level while it keeps finding primes.
        for (int level = 0;;) {
            for (Side* side : {&minus, &plus}) Settle(*side, depth);
            const std::optional<std::string_view> method = TryTheorems(n, minus, plus, composite);
            if (method || composite) return method;
            if (Expired() || level > kLastLevel) return std::nullopt;
            if (minus.composites.empty() && plus.composites.empty()) return std::nullopt;
            bool split = false;
            for (Side* side : {&minus, &plus}) split = Split(*side, level) || split;
            if (!split) ++level;
        }
    }

private:
    struct Side {
        Nat rest;                      // the unfactored cofactor at the start
        std::vector<Nat> primes;       // proven primes found
        std::vector<Nat> composites;   // cofactors still to split
        std::vector<Nat> probable;     // BPSW primes not yet proven
        bool changed = true;
    };

    // The primes below 2^20, for the trial division of N - 1 and N + 1.
    static const std::vector<std::uint32_t>& SmallPrimes() {
        static_assert(kTrialLimit == kPrimeTableLimit, "the trial division takes the whole prime table");
        return PrimeTable();
    }

    // Stops early when the watch says so; the proof then ends (ProveLarge)
    // before anything relies on the list being complete.
    void TrialDivide(Side& side) {
        Nat rest = side.rest;
        for (std::uint32_t p : SmallPrimes()) {
            if (watch_.Spend(rest.Size() + 4)) break;
            if (rest.ModLimb(p) != 0) continue;
            Nat q;
            while (Nat::DivModLimb(rest, p, q) == 0) rest = q;
            side.primes.emplace_back(p);
        }
        if (!rest.IsOne()) side.probable.push_back(rest);   // classified by Settle
    }

    // Classifies the pieces waiting in `probable`: primes below 2^64 and
    // proven ones join the primes, composites go to be split.
    void Settle(Side& side, int depth) {
        std::vector<Nat> waiting;
        std::swap(waiting, side.probable);
        for (Nat& piece : waiting) {
            if (piece.IsOne()) continue;
            if (piece < Two64()) {
                if (IsPrime64(piece.Low64())) AddPrime(side, piece);
                else side.composites.push_back(piece);
                continue;
            }
            const std::optional<Verdict> v = Bpsw(piece, poll_);
            if (!v) continue;   // stopped: the piece stays in the unfactored rest
            if (!v->IsPrime()) {
                side.composites.push_back(piece);
                continue;
            }
            if (depth >= 6 || Expired()) {
                side.probable.push_back(piece);
                continue;
            }
            bool composite = false;
            if (ProveLarge(piece, depth + 1, composite)) AddPrime(side, piece);
            else if (composite) side.composites.push_back(piece);
            else side.probable.push_back(piece);   // kept unproven: not used
        }
        // A probable prime that could not be proven is left out for good: it
        // stays part of the unfactored rest.
        side.probable.clear();
    }

    void AddPrime(Side& side, const Nat& q) {
        if (std::find(side.primes.begin(), side.primes.end(), q) == side.primes.end()) side.primes.push_back(q);
        side.changed = true;
    }

    // One round of effort on the side's composites: rho at level 0, the ECM
    // step for 15 + 5 (level - 1) digits after. True when something split.
    bool Split(Side& side, int level) {
        bool split = false;
        std::vector<Nat> todo;
        std::swap(todo, side.composites);
        for (Nat& c : todo) {
            std::optional<Nat> factor;
            if (c.IsEven()) factor = Nat(2);
            else if (!Expired()) factor = level == 0 ? Rho(c) : EcmStep(c, level);
            if (!factor || factor->IsOne() || *factor == c) {
                side.composites.push_back(c);
                continue;
            }
            side.probable.push_back(*factor);
            side.probable.push_back(c / *factor);
            split = true;
        }
        return split;
    }

    std::optional<Nat> Rho(const Nat& c) {
        RhoOptions options;
        options.iterations = 1u << 18;
        const RhoResult r = PollardRho(c, options, poll_);
        return r.factor;
    }

    std::optional<Nat> EcmStep(const Nat& c, int level) {
        const EcmPlan schedule = EcmSchedule(40);
        const std::size_t step = static_cast<std::size_t>(level - 1);
        if (step >= schedule.steps.size()) return std::nullopt;
        const EcmPlan plan{{schedule.steps[step]}};
        // Fresh curves on every call: the curves of an earlier call found
        // nothing more in what is left of the cofactor.
        const std::uint64_t seed = options_.seed * 1000003 + static_cast<std::uint64_t>(level) * 1009 + ecm_calls_++;
        return Ecm(c, plan, options_.threads, poll_, seed).factor;
    }

    bool Expired() { return watch_.Stopped() || poll_.Expired(); }

    // The theorems on the primes found so far, each tried only when its
    // factored parts are large enough for it to conclude: a side's
    // conditions cost a power per prime, seconds for a number of thousands
    // of digits. N - 1 comes first, unless only N + 1 can conclude alone.
    std::optional<std::string_view> TryTheorems(const Nat& n, Side& minus, Side& plus, bool& composite) {
        if (!minus.changed && !plus.changed) return std::nullopt;
        minus.changed = plus.changed = false;
        Nat minus_rest = n - Nat(1), plus_rest = n + Nat(1);
        const Nat f1 = FactoredPart(minus_rest, minus.primes);
        const Nat f2 = FactoredPart(plus_rest, plus.primes);
        const Nat bound = minus_rest.IsOne() ? Nat(1) : Nat(kTrialLimit);
        const bool minus_alone = OneModFDecidable(n, f1, bound);
        const bool plus_alone = PlusDecidable(n, f2);
        const bool both = !f1.IsOne() && !f2.IsOne() && BothDecidable(n, f1, f2);
        if (!minus_alone && !plus_alone && !both) return std::nullopt;

        std::optional<SideResult> m, p;
        const bool plus_first = plus_alone && !minus_alone;
        for (int turn = 0; turn < 2; ++turn) {
            const bool plus_turn = (turn == 0) == plus_first;
            const bool alone = plus_turn ? plus_alone : minus_alone;
            if (!alone && !both) continue;
            const SideResult side = plus_turn ? CheckPlusSide(n, plus.primes, watch_)
                                              : CheckMinusSide(n, minus.primes, Nat(kTrialLimit), watch_);
            if (side.outcome == ProofOutcome::Composite) {
                composite = true;
                return std::nullopt;
            }
            if (watch_.Stopped()) return std::nullopt;
            (plus_turn ? p : m) = side;
            if (side.outcome != ProofOutcome::Prime || !alone) continue;
            const ProofOutcome o = plus_turn ? FinishPlus(n, side.modulus, watch_)
                                             : OneModF(n, side.modulus, side.bound, watch_);
            if (o == ProofOutcome::Prime) return plus_turn ? "N+1" : "N-1";
            if (o == ProofOutcome::Composite) {
                composite = true;
                return std::nullopt;
            }
            if (watch_.Stopped()) return std::nullopt;
        }
        if (both && m && p && m->outcome == ProofOutcome::Prime && p->outcome == ProofOutcome::Prime) {
            const ProofOutcome o = FinishBoth(n, m->modulus, p->modulus, watch_);
            if (o == ProofOutcome::Prime) return "N^2-1";
            if (o == ProofOutcome::Composite) composite = true;
        }
        return std::nullopt;
    }

    static constexpr int kLastLevel = 6;   // rho, then the six ECM steps
    DeadlinePoll& poll_;
    const ProveOptions& options_;
    Watch watch_;
    std::uint64_t ecm_calls_ = 0;
};

}  // namespace

ProofOutcome ProveByNMinus1(const Nat& n, const std::vector<Nat>& primes, std::uint64_t trial_bound) {
    if (n < Nat(5) || n.IsEven()) return ProofOutcome::Unknown;
    NoPoll never;
    Watch watch(never);
    const SideResult side = CheckMinusSide(n, primes, Nat(std::max<std::uint64_t>(trial_bound, 1)), watch);
    if (side.outcome != ProofOutcome::Prime) return side.outcome;
    return OneModF(n, side.modulus, side.bound, watch);
}

ProofOutcome DecideOneModF(const Nat& n, const Nat& f, const Nat& b) {
    if (n < Nat(5) || f.IsZero() || b.IsZero()) return ProofOutcome::Unknown;
    NoPoll never;
    Watch watch(never);
    return OneModF(n, f, b, watch);
}

ProofOutcome ProveByNPlus1(const Nat& n, const std::vector<Nat>& primes) {
    if (n < Nat(5) || n.IsEven()) return ProofOutcome::Unknown;
    NoPoll never;
    Watch watch(never);
    const SideResult side = CheckPlusSide(n, primes, watch);
    if (side.outcome != ProofOutcome::Prime) return side.outcome;
    return FinishPlus(n, side.modulus, watch);
}

ProofOutcome ProveByBoth(const Nat& n, const std::vector<Nat>& minus_primes, const std::vector<Nat>& plus_primes) {
    if (n < Nat(5) || n.IsEven()) return ProofOutcome::Unknown;
    NoPoll never;
    Watch watch(never);
    const SideResult minus = CheckMinusSide(n, minus_primes, Nat(1), watch);
    if (minus.outcome != ProofOutcome::Prime) return minus.outcome;
    const SideResult plus = CheckPlusSide(n, plus_primes, watch);
    if (plus.outcome != ProofOutcome::Prime) return plus.outcome;
    return FinishBoth(n, minus.modulus, plus.modulus, watch);
}

Verdict Prove(const Nat& n, Poll& poll, const ProveOptions& options) {
    if (n < Two64()) {
        if (IsPrime64(n.Low64())) return {Certainty::Proven, "BPSW below 2^64"};
        return {Certainty::Composite, "BPSW below 2^64"};
    }
    if (!options.bpsw_passed) {
        const Verdict bpsw = Bpsw(n);
        if (!bpsw.IsPrime()) return bpsw;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, options.seconds)));
    DeadlinePoll deadline_poll(poll, deadline);
    Prover prover(deadline_poll, options);
    bool composite = false;
    const std::optional<std::string_view> method = prover.ProveLarge(n, 0, composite);
    if (method) return {Certainty::Proven, *method};
    if (composite) return {Certainty::Composite, "N+-1 test"};
    return {Certainty::Probable, "BPSW"};
}

}  // namespace modern
