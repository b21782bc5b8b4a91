// The elliptic-curve method: chains, curves, stages and the schedule (see
// ecm.h for the mathematics).
//
// Stage 1 runs a small program worked out once per B1: for every prime power
// up to B1, either a doubling (the powers of 2) or one PRAC chain. PRAC keeps
// three points A, B, C with C = A - B and a pair (d, e) such that the target
// multiple of the starting point is dA + eB; each rule replaces (d, e) by a
// smaller pair and the points by sums whose differences are known, so that
// the invariant holds, until d = e = 1 and the target is A + B. The rules
// (Montgomery's table) and how they keep target = dA + eB:
//   1  d <= 5e/4, 3 | d+e:  (d,e) := ((2d-e)/3, (2e-d)/3), A := 2A+B, B := A+2B
//   2  d <= 5e/4, 6 | d-e:  d := (d-e)/2,  B := A+B, A := 2A
//   3  d <= 4e:             d := d-e,      B := A+B, C := B
//   4  2 | d+e:             d := (d-e)/2,  B := A+B, A := 2A
//   5  2 | d:               d := d/2,      C := A+C, A := 2A
//   6  3 | d:               d := d/3-e,    A := 3A,  B := 3A+B, C := B
//   7  3 | d+e:             d := (d-2e)/3, B := 2A+B, A := 3A
//   8  3 | d-e:             d := (d-e)/3,  B := A+B, C := 2A-B, A := 3A
//   9  2 | e:               e := e/2,      C := C-B, B := 2B
// (and a swap of (d, A) with (e, B) whenever d < e). Some rule always
// applies, and for a prime n and a start r with n/2 < r < n (d = n - r,
// e = 2r - n, A = 2P, B = C = P) the chain ends at (1, 1). Each prime gets
// the r near n/phi whose chain costs least.
//
// Stage 2 follows the baby-step giant-step scheme of ecm.h. The pairs (m, j)
// to multiply are a bitmap per giant step m over the baby indices, built once
// per (B1, B2) from a sieve and shared by all curves.
#include "factor/modern/ecm.h"
#include "factor/modern/distribute.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <numeric>
#include <set>
#include <type_traits>
#include <utility>

#include "factor/modern/ecm_field.h"
#include "factor/modern/ecm_params.h"
#include "factor/modern/ecm_poly.h"
#include "factor/modern/ecm_vec.h"
#include "factor/modern/montgomery.h"
#include "factor/modern/primesieve.h"
#include "factor/modern/threadpool.h"

namespace modern {
namespace {

// ---------------------------------------------------------------------------
// Primes
// ---------------------------------------------------------------------------

// Asked now and then while a plan is made, with the prime reached: true
// stops the making (the plan is then not kept).
using PlanStop = std::function<bool(std::uint64_t)>;

// The primes come from the modern methods' one sieve (primesieve.h).
std::vector<std::uint32_t> PrimesUpTo(std::uint64_t limit) { return PrimesBelow(limit + 1); }

// f(q) for every odd prime lo < q <= hi, in order (lo >= 2), from the
// segmented stream, so that a large B2 needs memory only for the primes up
// to its square root. Every 2^16 primes `stop()` is asked whether to go on;
// false when it said stop.
template <class F>
bool ForEachPrimeBetween(std::uint64_t lo, std::uint64_t hi, F f, const PlanStop& stop) {
    PrimeStream stream(lo + 1, hi + 1);
    std::uint64_t seen = 0;
    for (std::uint64_t q = stream.Next(); q != 0; q = stream.Next()) {
        if ((++seen & 0xffff) == 0 && stop && stop(q)) return false;
        if (q != 2) f(q);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Stage 1 program
// ---------------------------------------------------------------------------

enum Op : std::uint8_t {
    kDouble,   // P := 2P
    kBegin,    // A := 2P, B := P, C := P
    kSwap,     // swap A and B
    kRule1, kRule2, kRule3, kRule4, kRule5, kRule6, kRule7, kRule8, kRule9,
    kEnd,      // P := A + B (difference C)
};

constexpr int kAddCost = 6;   // products and squares of one addition
constexpr int kDblCost = 5;   // of one doubling

// The PRAC chain for prime n from start r; returns its cost, appends its
// rules to ops when ops is not null, or returns -1 when the chain does not
// close (never for a prime n and n/2 < r < n; the guard is for safety).
int PracChain(std::uint64_t n, std::uint64_t r, std::vector<std::uint8_t>* ops) {
    std::uint64_t d = n - r;
    std::uint64_t e = 2 * r - n;
    int cost = kDblCost + kAddCost;
    if (ops) ops->push_back(kBegin);
    for (int guard = 0; d != e; ++guard) {
        if (guard > 10000 || e == 0) return -1;
        if (d < e) {
            std::swap(d, e);
            if (ops) ops->push_back(kSwap);
        }
        std::uint8_t rule;
        if (4 * d <= 5 * e && (d + e) % 3 == 0) {
            const std::uint64_t d2 = (2 * d - e) / 3;
            e = (2 * e - d) / 3;
            d = d2;
            rule = kRule1;
            cost += 3 * kAddCost;
        } else if (4 * d <= 5 * e && (d - e) % 6 == 0) {
            d = (d - e) / 2;
            rule = kRule2;
            cost += kAddCost + kDblCost;
        } else if (d <= 4 * e) {
            d -= e;
            rule = kRule3;
            cost += kAddCost;
        } else if ((d + e) % 2 == 0) {
            d = (d - e) / 2;
            rule = kRule4;
            cost += kAddCost + kDblCost;
        } else if (d % 2 == 0) {
            d /= 2;
            rule = kRule5;
            cost += kAddCost + kDblCost;
        } else if (d % 3 == 0) {
            d = d / 3 - e;
            rule = kRule6;
            cost += 3 * kAddCost + kDblCost;
        } else if ((d + e) % 3 == 0) {
            d = (d - 2 * e) / 3;
            rule = kRule7;
            cost += 3 * kAddCost + kDblCost;
        } else if ((d - e) % 3 == 0) {
            d = (d - e) / 3;
            rule = kRule8;
            cost += 3 * kAddCost + kDblCost;
        } else {
            e /= 2;
            rule = kRule9;
            cost += kAddCost + kDblCost;
        }
        if (ops) ops->push_back(rule);
    }
    if (d != 1) return -1;
    if (ops) ops->push_back(kEnd);
    return cost;
}

// Appends the cheapest chain for the odd prime p among starts near p/phi.
void AppendBestChain(std::uint64_t p, std::vector<std::uint8_t>& ops) {
    if (p == 3) {
        PracChain(3, 2, &ops);
        return;
    }
    const double inverse_phi = 0.6180339887498949;
    const std::uint64_t centre = static_cast<std::uint64_t>(std::llround(static_cast<double>(p) * inverse_phi));
    std::uint64_t best_r = 0;
    int best_cost = 0;
    for (std::int64_t delta = -12; delta <= 12; ++delta) {
        const std::int64_t r = static_cast<std::int64_t>(centre) + delta;
        if (2 * r <= static_cast<std::int64_t>(p) || r >= static_cast<std::int64_t>(p)) continue;
        const int cost = PracChain(p, static_cast<std::uint64_t>(r), nullptr);
        if (cost > 0 && (best_r == 0 || cost < best_cost)) {
            best_r = static_cast<std::uint64_t>(r);
            best_cost = cost;
        }
    }
    PracChain(p, best_r, &ops);
}

struct Stage1Program {
    std::vector<std::uint8_t> ops;
};

// Null when `stop` said stop (asked every 4096 primes).
std::shared_ptr<const Stage1Program> BuildStage1(std::uint64_t b1, const PlanStop& stop) {
    auto program = std::make_shared<Stage1Program>();
    std::uint64_t seen = 0;
    for (std::uint32_t p : PrimesUpTo(b1)) {
        if ((++seen & 0xfff) == 0 && stop && stop(p)) return nullptr;
        for (std::uint64_t power = p; power <= b1; power *= p) {
            if (p == 2) program->ops.push_back(kDouble);
            else AppendBestChain(p, program->ops);
            if (power > b1 / p) break;
        }
    }
    return program;
}

// ---------------------------------------------------------------------------
// Stage 2 plan
// ---------------------------------------------------------------------------

struct Stage2Plan {
    std::uint64_t b1 = 0, b2 = 0;
    bool polynomial = false;             // every pair (m, j), by polynomials (ecm_poly.h); else the marked ones
    std::uint64_t d = 0;                 // giant step
    std::vector<std::uint32_t> babies;   // odd j < d/2 with gcd(j, d) = 1
    std::uint64_t m_first = 0, m_last = 0;
    std::size_t words = 0;               // bitmap words per giant step
    std::vector<std::uint64_t> pairs;    // (m - m_first) * words + bit: pair (m, babies[bit])
    bool Empty() const { return d == 0; }
};

// The babies of a giant step d: odd j < d/2 with gcd(j, d) = 1.
std::vector<std::uint32_t> BabiesOf(std::uint64_t d) {
    std::vector<std::uint32_t> babies;
    for (std::uint64_t j = 1; j < d / 2; j += 2)
        if (std::gcd(j, d) == 1) babies.push_back(static_cast<std::uint32_t>(j));
    return babies;
}

// The polynomial continuation's giant step: d = 2310 * 2^a, whose
// k = phi(d)/2 = 240 * 2^a babies sit just below a power of two (the
// transforms' lengths), at most 2 B1 so that m_first >= 1 and every prime
// above B1 is m d +- j. Its cost is about five products of k coefficients
// per level of a tree of k once per curve (the babies' tree, the root's
// inverse, the values at the end) and two per batch of k giant steps (the
// giants' tree and the product mod F), each level of the order of k log k;
// the a of least cost for the batches (b2 - b1) / (d k) that cover B2.
constexpr std::uint64_t kSmallestPolynomialStep = 2310;
constexpr int kLargestPolynomialShift = 8;   // steps 2310 * 2^a for a up to this

std::uint64_t ChoosePolynomialStep(std::uint64_t b1, std::uint64_t b2) {
    std::uint64_t best = 0;
    double best_cost = -1;
    for (int a = 0; a <= kLargestPolynomialShift; ++a) {
        const std::uint64_t d = kSmallestPolynomialStep << a;
        if (d > 2 * b1) break;
        const double k = 240.0 * static_cast<double>(std::uint64_t{1} << a);
        const double batches = std::ceil(static_cast<double>(b2 - b1) / (static_cast<double>(d) * k));
        const double level = k * std::log2(k);
        const double cost = (5.0 + 2.0 * batches) * level * std::log2(k);
        if (best_cost < 0 || cost < best_cost) {
            best = d;
            best_cost = cost;
        }
    }
    return best;
}

// The plan of the polynomial continuation: every baby with every giant step
// from m_first to m_last, no pairs to mark.
std::shared_ptr<const Stage2Plan> BuildPolynomialStage2(std::uint64_t b1, std::uint64_t b2) {
    auto plan = std::make_shared<Stage2Plan>();
    if (b2 <= b1 || b1 < 3) return plan;
    plan->b1 = b1;
    plan->b2 = b2;
    plan->polynomial = true;
    plan->d = ChoosePolynomialStep(b1, b2);
    plan->babies = BabiesOf(plan->d);
    plan->m_first = std::max<std::uint64_t>((b1 + 1 + plan->d / 2) / plan->d, 1);
    plan->m_last = (b2 + plan->d / 2) / plan->d;
    return plan;
}

std::uint64_t ChooseGiantStep(std::uint64_t b1, std::uint64_t b2) {
    static const std::uint64_t kSteps[] = {6, 30, 210, 2310, 30030};
    static const std::uint64_t kBabies[] = {1, 4, 24, 240, 2880};
    std::uint64_t best = 6;
    double best_cost = -1;
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t d = kSteps[i];
        if (d > 2 * b1) break;
        const double cost = static_cast<double>(kBabies[i]) + static_cast<double>(b2 - b1) / static_cast<double>(d);
        if (best_cost < 0 || cost < best_cost) {
            best = d;
            best_cost = cost;
        }
    }
    return best;
}

// Null when `stop` said stop.
std::shared_ptr<const Stage2Plan> BuildStage2(std::uint64_t b1, std::uint64_t b2, const PlanStop& stop) {
    auto plan = std::make_shared<Stage2Plan>();
    if (b2 <= b1 || b1 < 3) return plan;
    plan->b1 = b1;
    plan->b2 = b2;
    const std::uint64_t d = ChooseGiantStep(b1, b2);
    plan->d = d;
    std::vector<int> index_of(d / 2, -1);
    for (std::uint64_t j = 1; j < d / 2; j += 2) {
        if (std::gcd(j, d) != 1) continue;
        index_of[j] = static_cast<int>(plan->babies.size());
        plan->babies.push_back(static_cast<std::uint32_t>(j));
    }
    plan->words = (plan->babies.size() + 63) / 64;
    plan->m_first = (b1 + 1 + d / 2) / d;
    plan->m_last = (b2 + d / 2) / d;
    const std::uint64_t giants = plan->m_last - plan->m_first + 1;
    plan->pairs.assign(giants * plan->words, 0);
    const bool complete = ForEachPrimeBetween(b1, b2, [&](std::uint64_t q) {
        const std::uint64_t m = (q + d / 2) / d;
        const std::uint64_t j = q > m * d ? q - m * d : m * d - q;
        if (j >= d / 2 || index_of[j] < 0) return;   // q divides d: never, as d <= 2 B1
        const int bit = index_of[j];
        plan->pairs[(m - plan->m_first) * plan->words + static_cast<std::size_t>(bit) / 64] |=
            std::uint64_t{1} << (bit % 64);
    }, stop);
    if (!complete) return nullptr;
    return plan;
}

// Plans are cached by their bounds; the curves of every call share them. A
// build that was stopped (null) is not kept. One caller at a time makes a
// plan: the others that want it meanwhile (the threads of a process that
// each run blocks of curves, all starting a new step at once) wait for it,
// asking their own stop every few milliseconds, instead of each making it
// again; when its maker was stopped, the next one makes it.
template <class Plan, class Key, class Build>
std::shared_ptr<const Plan> Cached(std::map<Key, std::shared_ptr<const Plan>>& cache, std::mutex& mutex,
                                   const Key& key, const PlanStop& stop, Build build) {
    static std::condition_variable made;
    static std::set<Key> making;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
        if (making.count(key) == 0) break;
        made.wait_for(lock, std::chrono::milliseconds(5));
        if (stop && stop(0)) return nullptr;
    }
    making.insert(key);
    lock.unlock();
    std::shared_ptr<const Plan> plan;
    try {
        plan = build();
    } catch (...) {
        lock.lock();
        making.erase(key);
        made.notify_all();
        throw;
    }
    lock.lock();
    making.erase(key);
    if (plan) {
        if (cache.size() >= 8) cache.clear();
        cache.emplace(key, plan);
    }
    made.notify_all();
    return plan;
}

// Null when `stop` stopped the making.
std::shared_ptr<const Stage1Program> Stage1For(std::uint64_t b1, const PlanStop& stop = nullptr) {
    static std::mutex mutex;
    static std::map<std::uint64_t, std::shared_ptr<const Stage1Program>> cache;
    return Cached<Stage1Program>(cache, mutex, b1, stop, [&] { return BuildStage1(b1, stop); });
}

// Null when `stop` stopped the making. `method` is Pairs or Polynomial.
std::shared_ptr<const Stage2Plan> Stage2For(std::uint64_t b1, std::uint64_t b2, EcmStage2 method,
                                            const PlanStop& stop = nullptr) {
    static std::mutex mutex;
    static std::map<std::tuple<std::uint64_t, std::uint64_t, bool>, std::shared_ptr<const Stage2Plan>> cache;
    // The smallest polynomial step, 2310, needs B1 >= 1155 (see
    // ChoosePolynomialStep); below that the pairs serve.
    const bool polynomial = method == EcmStage2::Polynomial && b1 >= kSmallestPolynomialStep / 2;
    return Cached<Stage2Plan>(cache, mutex, std::make_tuple(b1, b2, polynomial), stop, [&] {
        return polynomial ? BuildPolynomialStage2(b1, b2) : BuildStage2(b1, b2, stop);
    });
}

// ---------------------------------------------------------------------------
// Curves
// ---------------------------------------------------------------------------

// Giant steps per shared inversion and per gcd in stage 2; the lane path
// takes its gcds at the same points, so both find the same divisor.
constexpr std::uint64_t kGiantBatch = 128;

// What a step of a curve ended with.
// Spoilt: the curve is degenerate modulo N itself (an inverse shares all of N).
enum class Outcome { Nothing, Found, Stopped, Spoilt };

// The x-only arithmetic of a Montgomery curve and the stage-1 program, over
// any field with Mul, Sqr, Add, Sub and Zero: the residues modulo N of one
// curve, or the eight lanes of eight curves at once, which run the same
// program step for step.
template <class Field>
class Ladder {
public:
    using E = typename Field::Elem;
    struct Point {
        E x, z;
    };

    explicit Ladder(const Field& field)
        : f_(field), a24_(field.Zero()), t1_(field.Zero()), t2_(field.Zero()), t3_(field.Zero()),
          t4_(field.Zero()) {}

    Point NewPoint() const { return Point{f_.Zero(), f_.Zero()}; }
    const E& A24() const { return a24_; }
    void SetA24(const E& a24) { a24_ = a24; }

    void Dbl(Point& r, const Point& p) {
        f_.Add(t1_, p.x, p.z);
        f_.Sqr(t1_, t1_);
        f_.Sub(t2_, p.x, p.z);
        f_.Sqr(t2_, t2_);
        f_.Sub(t3_, t1_, t2_);               // 4xz
        f_.Mul(r.x, t1_, t2_);
        f_.Mul(t4_, a24_, t3_);
        f_.Add(t4_, t4_, t2_);
        f_.Mul(r.z, t3_, t4_);
    }

    // r := p + q, where diff = p - q (or q - p). r may be any of the three.
    void Add(Point& r, const Point& p, const Point& q, const Point& diff) {
        f_.Sub(t1_, p.x, p.z);
        f_.Add(t2_, q.x, q.z);
        f_.Mul(t1_, t1_, t2_);
        f_.Add(t2_, p.x, p.z);
        f_.Sub(t3_, q.x, q.z);
        f_.Mul(t2_, t2_, t3_);
        f_.Add(t3_, t1_, t2_);
        f_.Sqr(t3_, t3_);
        f_.Sub(t4_, t1_, t2_);
        f_.Sqr(t4_, t4_);
        f_.Mul(t1_, diff.x, t4_);
        f_.Mul(r.x, diff.z, t3_);
        r.z = t1_;
    }

    // r := k p for k >= 1 (Montgomery's ladder).
    void Multiply(Point& r, std::uint64_t k, const Point& p) {
        Point r0 = p, r1 = NewPoint();
        Dbl(r1, p);
        int bit = 63;
        while (bit >= 0 && ((k >> bit) & 1) == 0) --bit;
        for (--bit; bit >= 0; --bit) {
            if ((k >> bit) & 1) {
                Add(r0, r0, r1, p);
                Dbl(r1, r1);
            } else {
                Add(r1, r0, r1, p);
                Dbl(r0, r0);
            }
        }
        r = std::move(r0);
    }

    // Stage 1 on p in place; after each prime power, at_prime(p) may end it
    // with an outcome other than Nothing.
    template <class AtPrime>
    Outcome RunStage1(const Stage1Program& program, Point& p, AtPrime at_prime) {
        // The five points by pointer, so that the rules' exchanges move no
        // residues.
        Point store[5] = {NewPoint(), NewPoint(), NewPoint(), NewPoint(), NewPoint()};
        Point *a = &store[0], *b = &store[1], *c = &store[2], *t = &store[3], *t2 = &store[4];
        for (std::uint8_t op : program.ops) {
            switch (op) {
            case kDouble: Dbl(p, p); break;
            case kBegin:
                *b = p;
                *c = p;
                Dbl(*a, p);
                break;
            case kSwap: std::swap(a, b); break;
            case kRule1:
                Add(*t, *a, *b, *c);
                Add(*t2, *t, *a, *b);
                Add(*b, *b, *t, *a);
                std::swap(a, t2);
                break;
            case kRule2:
                Add(*b, *a, *b, *c);
                Dbl(*a, *a);
                break;
            case kRule3:
                Add(*t, *b, *a, *c);
                std::swap(b, t);   // B := A+B, T := old B
                std::swap(t, c);   // C := old B
                break;
            case kRule4:
                Add(*b, *b, *a, *c);
                Dbl(*a, *a);
                break;
            case kRule5:
                Add(*c, *c, *a, *b);
                Dbl(*a, *a);
                break;
            case kRule6:
                Dbl(*t, *a);
                Add(*t2, *a, *b, *c);
                Add(*a, *t, *a, *a);
                Add(*t, *t, *t2, *c);
                std::swap(c, b);   // C := old B
                std::swap(b, t);   // B := 3A + B
                break;
            case kRule7:
                Add(*t, *a, *b, *c);
                Add(*b, *t, *a, *b);
                Dbl(*t, *a);
                Add(*a, *a, *t, *a);
                break;
            case kRule8:
                Add(*t, *a, *b, *c);
                Add(*c, *c, *a, *b);
                std::swap(b, t);
                Dbl(*t, *a);
                Add(*a, *a, *t, *a);
                break;
            case kRule9:
                Add(*c, *c, *b, *a);
                Dbl(*b, *b);
                break;
            case kEnd: Add(p, *a, *b, *c); break;
            }
            if (op == kEnd || op == kDouble) {
                const Outcome outcome = at_prime(p);
                if (outcome != Outcome::Nothing) return outcome;
            }
        }
        return Outcome::Nothing;
    }

protected:
    const Field& f_;
    E a24_, t1_, t2_, t3_, t4_;
};

// One curve modulo N: its setup from sigma, stage 1 with the stop flag and
// the finer pass, stage 2, the gcds.
template <class Field>
class Curve : public Ladder<Field> {
    using Base = Ladder<Field>;
    using Base::a24_;
    using Base::f_;
    using Base::t1_;
    using Base::t2_;
    using Base::t3_;

public:
    using E = typename Field::Elem;
    using Point = typename Base::Point;
    using Base::Add;
    using Base::Dbl;
    using Base::Multiply;
    using Base::NewPoint;

    Curve(const Field& field, const std::atomic<bool>* stop) : Base(field), stop_(stop) {}

    const Nat& Factor() const { return factor_; }

    // Suyama's curve and starting point for sigma. Found when the setup's
    // inverse does not exist modulo a proper divisor.
    Outcome Setup(std::uint64_t sigma, Point& p) {
        E s = f_.To(Nat(sigma));
        E u = f_.Zero(), v = f_.Zero(), w = f_.Zero();
        f_.Sqr(u, s);
        f_.Sub(u, u, f_.To(Nat(5)));          // u = sigma^2 - 5
        f_.Add(v, s, s);
        f_.Add(v, v, v);                      // v = 4 sigma
        f_.Sqr(p.x, u);
        f_.Mul(p.x, p.x, u);                  // x0 = u^3
        f_.Sqr(p.z, v);
        f_.Mul(p.z, p.z, v);                  // z0 = v^3
        f_.Sub(w, v, u);
        f_.Sqr(t1_, w);
        f_.Mul(t1_, t1_, w);                  // (v - u)^3
        f_.Add(t2_, u, u);
        f_.Add(t2_, t2_, u);
        f_.Add(t2_, t2_, v);                  // 3u + v
        f_.Mul(t1_, t1_, t2_);                // numerator of (A + 2)/4
        f_.Mul(t3_, p.x, v);                  // u^3 v
        f_.Add(t3_, t3_, t3_);
        f_.Add(t3_, t3_, t3_);
        f_.Add(t3_, t3_, t3_);
        f_.Add(t3_, t3_, t3_);                // 16 u^3 v
        std::vector<E> den{t3_};
        const Outcome inverted = InvertAll(den);
        if (inverted != Outcome::Nothing) return inverted;
        f_.Mul(a24_, t1_, den[0]);
        return Outcome::Nothing;
    }

    // Stage 1 on p in place. With `careful`, a gcd after every prime power.
    Outcome Stage1(const Stage1Program& program, Point& p, bool careful) {
        return this->RunStage1(program, p, [&](const Point& at) {
            if (careful && GcdFound(at.z)) return Outcome::Found;
            // A relaxed load per chain: an abort is seen within one prime's
            // work even on the longest numbers.
            return Stopped() ? Outcome::Stopped : Outcome::Nothing;
        });
    }

    // Stage 2 from the stage-1 point q.
    Outcome Stage2(const Stage2Plan& plan, const Point& q) {
        if (plan.polynomial) return PolynomialStage2(plan, q);
        return PairedStage2(plan, q);
    }

private:
    // Baby points jQ for odd j below d/2, kept where gcd(j, d) = 1, brought
    // to Z = 1: their x in baby_x.
    Outcome BabyPoints(const Stage2Plan& plan, const Point& q, std::vector<E>& baby_x) {
        std::vector<E> baby_z;
        baby_x.clear();
        baby_x.reserve(plan.babies.size());
        baby_z.reserve(plan.babies.size());
        Point two = NewPoint();
        Dbl(two, q);
        Point previous = q, current = q;   // (j - 2) Q and j Q, from j = 1
        std::size_t next_baby = 0;
        for (std::uint64_t j = 1; next_baby < plan.babies.size(); j += 2) {
            if (j > 1) {
                Point following = NewPoint();
                if (j == 3) Add(following, two, current, current);
                else Add(following, current, two, previous);
                previous = std::move(current);
                current = std::move(following);
            }
            if (j == plan.babies[next_baby]) {
                baby_x.push_back(current.x);
                baby_z.push_back(current.z);
                ++next_baby;
            }
        }
        const Outcome outcome = InvertAll(baby_z);
        if (outcome != Outcome::Nothing) return outcome;
        for (std::size_t i = 0; i < baby_x.size(); ++i) f_.Mul(baby_x[i], baby_x[i], baby_z[i]);
        return Outcome::Nothing;
    }

    // The next `count` giant points from `before` on: their x into gx and
    // their z, inverted, into gz (so that x gz is the affine x), with
    // `before` and `giant` (the point after it) moved on by count steps of
    // `step`.
    Outcome NextGiants(std::uint64_t count, const Point& step, Point& before, Point& giant, std::vector<E>& gx,
                       std::vector<E>& gz) {
        gx.clear();
        gz.clear();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (Stopped()) return Outcome::Stopped;
            gx.push_back(before.x);
            gz.push_back(before.z);
            Point following = NewPoint();
            Add(following, giant, step, before);
            before = std::move(giant);
            giant = std::move(following);
        }
        return InvertAll(gz);
    }

    // The baby-step giant-step continuation over the marked pairs.
    Outcome PairedStage2(const Stage2Plan& plan, const Point& q) {
        std::vector<E> baby_x;
        Outcome outcome = BabyPoints(plan, q, baby_x);
        if (outcome != Outcome::Nothing) return outcome;

        // Giant points m D Q from m_first on.
        Point step = NewPoint(), before = NewPoint(), giant = NewPoint();
        Multiply(step, plan.d, q);
        Multiply(before, plan.m_first, step);
        if (plan.m_first + 1 <= plan.m_last) Multiply(giant, plan.m_first + 1, step);

        E product = f_.One();
        E factor_term = f_.Zero();
        const std::uint64_t giants = plan.m_last - plan.m_first + 1;
        constexpr std::uint64_t kBatch = kGiantBatch;
        std::vector<E> gx, gz;
        for (std::uint64_t start = 0; start < giants; start += kBatch) {
            if (Stopped()) return Outcome::Stopped;
            const std::uint64_t count = std::min(kBatch, giants - start);
            outcome = NextGiants(count, step, before, giant, gx, gz);
            if (outcome != Outcome::Nothing) return outcome;
            for (std::uint64_t i = 0; i < count; ++i) f_.Mul(gx[i], gx[i], gz[i]);
            const E saved = product;
            factor_ = Nat();
            Accumulate(plan, start, count, gx, baby_x, product, factor_term, false);
            if (GcdFound(product)) return Outcome::Found;
            if (!factor_.IsZero()) {
                // Every prime at once: again, one gcd per giant step.
                factor_ = Nat();
                product = saved;
                if (Accumulate(plan, start, count, gx, baby_x, product, factor_term, true))
                    return Outcome::Found;
                return Outcome::Nothing;
            }
        }
        return Outcome::Nothing;
    }

    // The polynomial continuation (ecm_poly.h): every baby with every giant
    // step, k giants per batch, one gcd at the end. The x of every point is
    // taken in its stored form, x R: the same unit R on both sides of every
    // difference, so the product's gcd with N is the same. A gcd of N (every
    // prime at once, or a giant equal to a baby modulo N) is taken apart by
    // the paired continuation with its finer gcds.
    Outcome PolynomialStage2(const Stage2Plan& plan, const Point& q) {
        std::vector<E> baby_x;
        Outcome outcome = BabyPoints(plan, q, baby_x);
        if (outcome != Outcome::Nothing) return outcome;
        const Nat& n = f_.Modulus();
        PolyRing& ring = RingFor(n);
        const std::size_t w = ring.Width();
        const std::size_t k = baby_x.size();
        Poly values(k * w);
        for (std::size_t i = 0; i < k; ++i) ring.Set(&values[i * w], f_.Form(baby_x[i]) % n);
        baby_x = {};
        PolyContinuation continuation(ring, values);

        Point step = NewPoint(), before = NewPoint(), giant = NewPoint();
        Multiply(step, plan.d, q);
        Multiply(before, plan.m_first, step);
        if (plan.m_first + 1 <= plan.m_last) Multiply(giant, plan.m_first + 1, step);
        const std::uint64_t giants = plan.m_last - plan.m_first + 1;
        std::vector<E> gx, gz;
        for (std::uint64_t start = 0; start < giants; start += k) {
            const std::uint64_t count = std::min<std::uint64_t>(k, giants - start);
            outcome = NextGiants(count, step, before, giant, gx, gz);
            if (outcome != Outcome::Nothing) return outcome;
            values.assign(count * w, 0);
            for (std::uint64_t i = 0; i < count; ++i) {
                f_.Mul(gx[i], gx[i], gz[i]);
                ring.Set(&values[i * w], f_.Form(gx[i]) % n);
            }
            continuation.AddGiants(values);
        }
        if (Stopped()) return Outcome::Stopped;
        const Nat product = continuation.Finish();
        factor_ = Nat();
        if (GcdFound(f_.To(product))) return Outcome::Found;
        if (factor_.IsZero()) return Outcome::Nothing;
        const auto pairs = Stage2For(plan.b1, plan.b2, EcmStage2::Pairs);
        factor_ = Nat();
        return PairedStage2(*pairs, q);
    }

    // One ring per thread, kept for the last modulus (its constants take a
    // moment; the curves of a run share N).
    static PolyRing& RingFor(const Nat& n) {
        thread_local std::unique_ptr<PolyRing> ring;
        if (!ring || ring->Modulus() != n) ring = std::make_unique<PolyRing>(n);
        return *ring;
    }

    // product *= x(m D Q) - x(j Q) over the marked pairs of giant steps
    // start .. start + count - 1. With `fine`, a gcd after each giant step;
    // true when one found a proper divisor.
    bool Accumulate(const Stage2Plan& plan, std::uint64_t start, std::uint64_t count, const std::vector<E>& gx,
                    const std::vector<E>& baby_x, E& product, E& term, bool fine) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t* row = &plan.pairs[(start + i) * plan.words];
            for (std::size_t w = 0; w < plan.words; ++w) {
                std::uint64_t bits = row[w];
                while (bits != 0) {
                    const int bit = __builtin_ctzll(bits);
                    bits &= bits - 1;
                    f_.Sub(term, gx[i], baby_x[w * 64 + static_cast<std::size_t>(bit)]);
                    f_.Mul(product, product, term);
                }
            }
            if (fine) {
                if (GcdFound(product)) return true;
                if (!factor_.IsZero()) return false;   // N again: nothing to be had
            }
        }
        return false;
    }

    // Replaces each element by its inverse with one inversion in all. Found
    // when the product of all is not invertible and some element shares a
    // proper divisor with N; Spoilt, the elements unusable, when it shares N.
    Outcome InvertAll(std::vector<E>& elems) {
        if (elems.empty()) return Outcome::Nothing;
        std::vector<E> prefix(elems.size(), f_.Zero());
        prefix[0] = elems[0];
        for (std::size_t i = 1; i < elems.size(); ++i) f_.Mul(prefix[i], prefix[i - 1], elems[i]);
        const Nat& n = f_.Modulus();
        const std::optional<Nat> inverse = Inverse(f_.From(prefix.back()), n);
        if (!inverse) {
            for (const E& e : elems)
                if (GcdFound(e)) return Outcome::Found;
            return Outcome::Spoilt;
        }
        E running = f_.To(*inverse);
        for (std::size_t i = elems.size(); i-- > 1;) {
            E inv_i = f_.Zero();
            f_.Mul(inv_i, running, prefix[i - 1]);
            f_.Mul(running, running, elems[i]);
            elems[i] = std::move(inv_i);
        }
        elems[0] = running;
        return Outcome::Nothing;
    }

    // Records gcd(x, N) when it is a proper divisor; a gcd of N is recorded
    // as N (so that the caller can tell it from 1) and gives false.
    bool GcdFound(const E& x) {
        const Nat g = Nat::Gcd(f_.Form(x), f_.Modulus());
        if (g.IsOne()) return false;
        if (g.IsZero() || g == f_.Modulus()) {
            factor_ = f_.Modulus();
            return false;
        }
        factor_ = g;
        return true;
    }

    bool Stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    const std::atomic<bool>* stop_;
    Nat factor_;
};

// Stage 2 of up to eight curves in the lanes, from their stage-1 points:
// the same baby and giant steps and pairs as Curve::Stage2, with the
// shared inversions done lane by lane (each lane's own scalar inverse, the
// rest of Montgomery's trick in the lanes) and a gcd per lane after each
// batch of giant steps, as the scalar stage 2 takes them. A lane whose
// inverse fails or whose gcd is N goes back to the scalar stage 2, which
// knows how to take those apart; so every lane ends as the scalar curve
// would. The product of the pairs is spread over four accumulators, which
// lets consecutive products overlap; their product is the same residue.
enum class LaneEnd { Nothing, Found, Scalar, Stopped };

template <int L>
class LaneStage2 {
public:
    using F = Lanes8Field<L>;
    using E = typename F::Elem;
    using Point = typename Ladder<F>::Point;

    LaneStage2(const F& lanes, Ladder<F>& ladder, const std::atomic<bool>* stop)
        : lanes_(lanes), ladder_(ladder), stop_(stop), scratch_(ThreadScratch()), baby_x_(scratch_.baby_x) {
        for (int lane = 0; lane < kLanes; ++lane) lanes_.SetLane(one_, lane, lanes_.ToForm(Nat(1)));
    }

    // wanted[l]: lane l runs. On return end[l] says how it ended, factor[l]
    // the divisor when Found.
    void Run(const Stage2Plan& plan, const Point& q, const bool* wanted, LaneEnd* end, Nat* factor) {
        for (int lane = 0; lane < kLanes; ++lane) {
            wanted_[lane] = wanted[lane];
            end[lane] = LaneEnd::Nothing;
        }
        end_ = end;
        factor_ = factor;
        if (!Babies(plan, q)) return;
        Point step = ladder_.NewPoint(), before = ladder_.NewPoint(), giant = ladder_.NewPoint();
        ladder_.Multiply(step, plan.d, q);
        ladder_.Multiply(before, plan.m_first, step);
        if (plan.m_first + 1 <= plan.m_last) ladder_.Multiply(giant, plan.m_first + 1, step);
        E product[4] = {one_, one_, one_, one_};
        E term = lanes_.Zero();
        const std::uint64_t giants = plan.m_last - plan.m_first + 1;
        std::vector<E>& gx = scratch_.gx;
        std::vector<E>& gz = scratch_.gz;
        for (std::uint64_t start = 0; start < giants; start += kGiantBatch) {
            const std::uint64_t count = std::min(kGiantBatch, giants - start);
            gx.clear();
            gz.clear();
            for (std::uint64_t i = 0; i < count; ++i) {
                if (Stopped()) return;
                gx.push_back(before.x);
                gz.push_back(before.z);
                Point following = ladder_.NewPoint();
                ladder_.Add(following, giant, step, before);
                before = giant;
                giant = following;
            }
            InvertAll(gz);
            for (std::uint64_t i = 0; i < count; ++i) lanes_.Mul(gx[i], gx[i], gz[i]);
            int k = 0;
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t* row = &plan.pairs[(start + i) * plan.words];
                for (std::size_t w = 0; w < plan.words; ++w) {
                    std::uint64_t bits = row[w];
                    while (bits != 0) {
                        const int bit = __builtin_ctzll(bits);
                        bits &= bits - 1;
                        lanes_.Sub(term, gx[i], baby_x_[w * 64 + static_cast<std::size_t>(bit)]);
                        lanes_.Mul(product[k], product[k], term);
                        k = (k + 1) & 3;
                    }
                }
            }
            lanes_.Mul(product[0], product[0], product[1]);
            lanes_.Mul(product[2], product[2], product[3]);
            lanes_.Mul(product[0], product[0], product[2]);
            product[1] = product[2] = product[3] = one_;
            if (!TakeGcds(product[0])) return;
        }
    }

private:
    // The working arrays, megabytes at the larger sizes, kept per thread
    // from batch to batch: allocating and freeing them for every batch maps
    // and unmaps memory, which the threads of one process pay for together.
    struct Scratch {
        std::vector<E> baby_x, baby_z, prefix, gx, gz;
    };
    static Scratch& ThreadScratch() {
        thread_local Scratch scratch;
        return scratch;
    }

    bool Stopped() {
        if (stop_ == nullptr || !stop_->load(std::memory_order_relaxed)) return false;
        for (int lane = 0; lane < kLanes; ++lane)
            if (wanted_[lane]) end_[lane] = LaneEnd::Stopped;
        return true;
    }

    // Baby points jQ, brought to Z = 1; false when no lane is left.
    bool Babies(const Stage2Plan& plan, const Point& q) {
        baby_x_.clear();
        std::vector<E>& baby_z = scratch_.baby_z;
        baby_z.clear();
        Point two = ladder_.NewPoint();
        ladder_.Dbl(two, q);
        Point previous = q, current = q;
        std::size_t next_baby = 0;
        for (std::uint64_t j = 1; next_baby < plan.babies.size(); j += 2) {
            if (j > 1) {
                Point following = ladder_.NewPoint();
                if (j == 3) ladder_.Add(following, two, current, current);
                else ladder_.Add(following, current, two, previous);
                previous = current;
                current = following;
            }
            if (j == plan.babies[next_baby]) {
                baby_x_.push_back(current.x);
                baby_z.push_back(current.z);
                ++next_baby;
            }
        }
        InvertAll(baby_z);
        for (std::size_t i = 0; i < baby_x_.size(); ++i) lanes_.Mul(baby_x_[i], baby_x_[i], baby_z[i]);
        return AnyLeft();
    }

    bool AnyLeft() const {
        for (int lane = 0; lane < kLanes; ++lane)
            if (wanted_[lane] && end_[lane] == LaneEnd::Nothing) return true;
        return false;
    }

    // Montgomery's trick in the lanes, with one scalar inverse per lane. The
    // stored form of x is xR; the form of 1/x is R/x = R^2 / (xR).
    void InvertAll(std::vector<E>& elems) {
        if (elems.empty()) return;
        std::vector<E>& prefix = scratch_.prefix;
        prefix.resize(elems.size());
        prefix[0] = elems[0];
        for (std::size_t i = 1; i < elems.size(); ++i) lanes_.Mul(prefix[i], prefix[i - 1], elems[i]);
        const Nat& n = lanes_.Modulus();
        E running = lanes_.Zero();
        for (int lane = 0; lane < kLanes; ++lane) {
            if (!wanted_[lane] || end_[lane] != LaneEnd::Nothing) continue;
            const std::optional<Nat> inverse = Inverse(lanes_.GetLane(prefix.back(), lane) % n, n);
            if (!inverse) {
                end_[lane] = LaneEnd::Scalar;
                continue;
            }
            lanes_.SetLane(running, lane, (*inverse << (104 * L)) % n);
        }
        for (std::size_t i = elems.size(); i-- > 1;) {
            E inv_i = lanes_.Zero();
            lanes_.Mul(inv_i, running, prefix[i - 1]);
            lanes_.Mul(running, running, elems[i]);
            elems[i] = inv_i;
        }
        elems[0] = running;
    }

    // The gcd of each running lane's product with N; false when no lane is left.
    bool TakeGcds(const E& product) {
        const Nat& n = lanes_.Modulus();
        for (int lane = 0; lane < kLanes; ++lane) {
            if (!wanted_[lane] || end_[lane] != LaneEnd::Nothing) continue;
            const Nat g = Nat::Gcd(lanes_.GetLane(product, lane) % n, n);
            if (g.IsOne()) continue;
            if (g.IsZero() || g == n) {
                end_[lane] = LaneEnd::Scalar;
                continue;
            }
            end_[lane] = LaneEnd::Found;
            factor_[lane] = g;
        }
        return AnyLeft();
    }

    const F& lanes_;
    Ladder<F>& ladder_;
    const std::atomic<bool>* stop_;
    E one_{};
    bool wanted_[kLanes] = {};
    LaneEnd* end_ = nullptr;
    Nat* factor_ = nullptr;
    Scratch& scratch_;
    std::vector<E>& baby_x_;
};

struct CurveRun {
    Outcome outcome = Outcome::Nothing;
    Nat factor;
    int stage = 0;
    double stage1_seconds = 0;   // a batch of lanes: its stage 1 shared out among its curves
    double stage2_seconds = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The curve after its stage 1 to the point p (from `start`): the gcd of the
// stage, and the finer pass when it gave N. True when stage 2 is to follow.
template <class Field>
bool FinishStage1(Curve<Field>& curve, const Field& field, const typename Curve<Field>::Point& start,
                  typename Curve<Field>::Point& p, const Stage1Program& stage1, const Stage2Plan& stage2,
                  CurveRun& run) {
    run.stage = 1;
    const Nat g = Nat::Gcd(field.Form(p.z), field.Modulus());
    if (!g.IsOne() && g != field.Modulus() && !g.IsZero()) {
        run.outcome = Outcome::Found;
        run.factor = g;
        return false;
    }
    if (!g.IsOne()) {
        // Every prime's order was smooth: again with a gcd per prime.
        p = start;
        run.outcome = curve.Stage1(stage1, p, true);
        if (run.outcome == Outcome::Found) run.factor = curve.Factor();
        else if (run.outcome != Outcome::Stopped) run.outcome = Outcome::Nothing;
        return false;
    }
    return !stage2.Empty();
}

template <class Field>
void ScalarStage2(Curve<Field>& curve, const typename Curve<Field>::Point& p, const Stage2Plan& stage2,
                  CurveRun& run) {
    run.stage = 2;
    const auto begin = std::chrono::steady_clock::now();
    run.outcome = curve.Stage2(stage2, p);
    run.stage2_seconds += SecondsSince(begin);
    if (run.outcome == Outcome::Found) run.factor = curve.Factor();
    if (run.outcome == Outcome::Spoilt) run.outcome = Outcome::Nothing;
}

// Suyama's setup of one curve into p; true when the curve goes on to stage 1
// (else run says why not).
template <class Field>
bool SetupCurve(Curve<Field>& curve, std::uint64_t sigma, typename Curve<Field>::Point& p, CurveRun& run) {
    run.outcome = curve.Setup(sigma, p);
    if (run.outcome == Outcome::Found) {
        run.factor = curve.Factor();
        return false;
    }
    if (run.outcome == Outcome::Spoilt) {
        run.outcome = Outcome::Nothing;
        return false;
    }
    return true;
}

template <class Field>
CurveRun RunCurve(const Field& field, std::uint64_t sigma, const Stage1Program& stage1, const Stage2Plan& stage2,
                  const std::atomic<bool>* stop) {
    Curve<Field> curve(field, stop);
    typename Curve<Field>::Point p = curve.NewPoint();
    CurveRun run;
    if (!SetupCurve(curve, sigma, p, run)) return run;
    const typename Curve<Field>::Point start = p;
    const auto begin = std::chrono::steady_clock::now();
    run.outcome = curve.Stage1(stage1, p, false);
    run.stage1_seconds = SecondsSince(begin);
    if (run.outcome == Outcome::Stopped) return run;
    if (FinishStage1(curve, field, start, p, stage1, stage2, run)) ScalarStage2(curve, p, stage2, run);
    return run;
}

// Up to eight curves at once: each set up alone, stage 1 of all of them in
// the lanes of one Lanes8Field (the same program for every curve), then
// each lane's point taken back into the scalar field for its gcd and stage
// 2, stage 2 of the lanes that go on again in the lanes (LaneStage2). A
// lane's X and Z come back as stored forms, X R and Z R: the same
// projective point, so no conversion is needed; only (A + 2)/4 goes into the
// lanes in Montgomery form. The lanes after the first that finds a factor
// come back Stopped (a lower curve decides).
template <class Field, int L>
std::vector<CurveRun> RunLanes(const Field& field, LanePath path, const std::uint64_t* sigmas, int count,
                               const Stage1Program& stage1, const Stage2Plan& stage2,
                               const std::atomic<bool>* stop) {
    using ScalarPoint = typename Curve<Field>::Point;
    std::vector<CurveRun> runs(static_cast<std::size_t>(count));
    std::vector<std::unique_ptr<Curve<Field>>> curves;
    std::vector<ScalarPoint> starts;
    std::vector<bool> active(static_cast<std::size_t>(count), false);
    const Lanes8Field<L> lanes(field.Modulus(), path);
    Ladder<Lanes8Field<L>> ladder(lanes);
    typename Ladder<Lanes8Field<L>>::Point point = ladder.NewPoint();
    typename Lanes8Field<L>::Elem a24 = lanes.Zero();
    int active_count = 0;
    for (int i = 0; i < count; ++i) {
        curves.push_back(std::make_unique<Curve<Field>>(field, stop));
        starts.push_back(curves.back()->NewPoint());
        if (!SetupCurve(*curves.back(), sigmas[i], starts.back(), runs[static_cast<std::size_t>(i)])) continue;
        active[static_cast<std::size_t>(i)] = true;
        ++active_count;
        lanes.SetLane(point.x, i, field.Form(starts.back().x));
        lanes.SetLane(point.z, i, field.Form(starts.back().z));
        lanes.SetLane(a24, i, lanes.ToForm(field.From(curves.back()->A24())));
    }
    if (active_count > 0) {
        ladder.SetA24(a24);
        const auto begin = std::chrono::steady_clock::now();
        const Outcome outcome = ladder.RunStage1(stage1, point, [&](const auto&) {
            return stop != nullptr && stop->load(std::memory_order_relaxed) ? Outcome::Stopped : Outcome::Nothing;
        });
        const double share = SecondsSince(begin) / active_count;
        if (outcome == Outcome::Stopped) {
            for (CurveRun& run : runs) run.outcome = Outcome::Stopped;
            return runs;
        }
        for (int i = 0; i < count; ++i)
            if (active[static_cast<std::size_t>(i)]) runs[static_cast<std::size_t>(i)].stage1_seconds = share;
    }
    // Each lane's point back in the scalar field (the form, not the
    // residue: Form and To differ by R, the same factor on X and Z), its
    // stage-1 gcd, and which lanes go on.
    const Nat& n = field.Modulus();
    std::vector<ScalarPoint> points;
    bool second[kLanes] = {};
    bool any_second = false;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        points.push_back(ScalarPoint{field.To(lanes.GetLane(point.x, i) % n), field.To(lanes.GetLane(point.z, i) % n)});
        if (!active[at]) continue;
        second[i] = FinishStage1(*curves[at], field, starts[at], points[at], stage1, stage2, runs[at]);
        any_second = any_second || second[i];
    }
    if (any_second && stage2.polynomial) {
        // The polynomial continuation is one curve's polynomials whatever
        // the path: each lane's point goes on alone, lowest first, and the
        // lanes above one that finds a factor need not run.
        bool found = false;
        for (int i = 0; i < count; ++i) {
            CurveRun& run = runs[static_cast<std::size_t>(i)];
            if (!second[i]) {
                found = found || run.outcome == Outcome::Found;
                continue;
            }
            if (found) {
                run.outcome = Outcome::Stopped;
                continue;
            }
            ScalarStage2(*curves[static_cast<std::size_t>(i)], points[static_cast<std::size_t>(i)], stage2, run);
            found = run.outcome == Outcome::Found;
        }
    } else if (any_second) {
        LaneEnd end[kLanes];
        Nat factor[kLanes];
        LaneStage2<L> continuation(lanes, ladder, stop);
        const auto begin = std::chrono::steady_clock::now();
        continuation.Run(stage2, point, second, end, factor);
        int lanes_in_stage2 = 0;
        for (int i = 0; i < count; ++i) lanes_in_stage2 += second[i] ? 1 : 0;
        const double share = SecondsSince(begin) / lanes_in_stage2;
        for (int i = 0; i < count; ++i) {
            if (!second[i]) continue;
            CurveRun& run = runs[static_cast<std::size_t>(i)];
            run.stage = 2;
            run.stage2_seconds = share;
            switch (end[i]) {
            case LaneEnd::Nothing: run.outcome = Outcome::Nothing; break;
            case LaneEnd::Stopped: run.outcome = Outcome::Stopped; break;
            case LaneEnd::Found:
                run.outcome = Outcome::Found;
                run.factor = factor[i];
                break;
            case LaneEnd::Scalar: ScalarStage2(*curves[static_cast<std::size_t>(i)], points[static_cast<std::size_t>(i)], stage2, run); break;
            }
        }
    }
    // The lanes above the first that found a factor do not count: a lower
    // curve decides.
    bool found = false;
    for (CurveRun& run : runs) {
        if (found) run.outcome = Outcome::Stopped;
        if (run.outcome == Outcome::Found) found = true;
    }
    return runs;
}

// The lane limb counts a scalar field of K 64-bit limbs may need: N from
// 64(K-1) + 1 to 64K bits, four times N below 2^(52L).
constexpr int LaneLimbsAtLeast(int k) { return (64 * (k - 1) + 1 + 2 + 51) / 52; }
constexpr int LaneLimbsAtMost(int k) { return (64 * k + 2 + 51) / 52; }

template <class Field>
struct LaneLimbRange;
template <>
struct LaneLimbRange<Mont64> {
    static constexpr int lo = 1, hi = LaneLimbsAtMost(1);
};
template <>
struct LaneLimbRange<Mont128> {
    static constexpr int lo = LaneLimbsAtLeast(2), hi = LaneLimbsAtMost(2);
};
template <std::size_t K>
struct LaneLimbRange<MontFixed<K>> {
    static constexpr int lo = LaneLimbsAtLeast(static_cast<int>(K)), hi = LaneLimbsAtMost(static_cast<int>(K));
};
template <>
struct LaneLimbRange<MontN> {
    static constexpr int lo = LaneLimbsAtLeast(9), hi = kMaxLaneLimbs;
};

template <int Lo, int Hi, class F>
decltype(auto) WithLaneLimbs(int limbs, F&& f) {
    if constexpr (Lo >= Hi) {
        return f(std::integral_constant<int, Hi>{});
    } else {
        if (limbs <= Lo) return f(std::integral_constant<int, Lo>{});
        return WithLaneLimbs<Lo + 1, Hi>(limbs, std::forward<F>(f));
    }
}

LanePath LanePathOf(EcmPath path) {
    switch (path) {
    case EcmPath::LanesIfma: return LanePath::Ifma;
    case EcmPath::LanesAvx2: return LanePath::Avx2;
    case EcmPath::LanesFmaEmulated: return LanePath::EmulatedFma;
    default: return LanePath::Emulated;
    }
}

// Curves `first` .. first + count - 1 of a step (count 1 on the scalar path,
// up to eight on a lane path).
template <class Field>
std::vector<CurveRun> RunCurves(const Field& field, EcmPath path, const std::uint64_t* sigmas, int count,
                                const Stage1Program& stage1, const Stage2Plan& stage2,
                                const std::atomic<bool>* stop) {
    if (path == EcmPath::Scalar) {
        std::vector<CurveRun> runs;
        for (int i = 0; i < count; ++i) runs.push_back(RunCurve(field, sigmas[i], stage1, stage2, stop));
        return runs;
    }
    const LanePath lane_path = LanePathOf(path);
    using Range = LaneLimbRange<Field>;
    return WithLaneLimbs<Range::lo, Range::hi>(LaneLimbsFor(field.Modulus()), [&](auto limbs) {
        return RunLanes<Field, decltype(limbs)::value>(field, lane_path, sigmas, count, stage1, stage2, stop);
    });
}

int CurvesPerItem(EcmPath path) { return path == EcmPath::Scalar ? 1 : kLanes; }

// Calls f with the fastest residue context for odd N >= 3.
template <class F>
decltype(auto) WithField(const Nat& n, F&& f) {
    switch (n.Size()) {
    case 1: return f(Mont64(n));
    case 2: return f(Mont128(n));
    case 3: return f(MontFixed<3>(n));
    case 4: return f(MontFixed<4>(n));
    case 5: return f(MontFixed<5>(n));
    case 6: return f(MontFixed<6>(n));
    case 7: return f(MontFixed<7>(n));
    case 8: return f(MontFixed<8>(n));
    default: return f(MontN(n));
    }
}

// Seconds for a product and a square of one curve's residues on the scalar
// field, and on the AVX2 lanes (eight curves' worth, over eight): the best
// of a few rounds of a dependent chain, so that a busy moment of the
// machine does not decide.
template <class Field>
double ScalarProductSeconds(const Field& field) {
    auto a = field.To(Nat(3)), b = field.To(field.Modulus() - Nat(2)), c = a;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) {
            field.Mul(c, a, b);
            field.Sqr(a, c);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    return field.IsZero(a) ? best + 1e-9 : best;   // keep the chain alive
}

double Avx2LaneProductSeconds(const Nat& n, int limbs) {
    const LaneKernels& k = LaneKernelsFor(LanePath::Avx2, limbs);
    const std::size_t words = static_cast<std::size_t>(kLanes * limbs);
    std::vector<std::uint64_t> a(words, 1), b(words, 2), c(words), modulus(static_cast<std::size_t>(limbs));
    Nat rest = n;
    for (auto& limb : modulus) {
        limb = rest.Low64() & ((std::uint64_t{1} << 52) - 1);
        rest = rest >> 52;
    }
    std::uint64_t inverse = n.LimbAt(0);   // -1/N mod 2^52, as the field makes it
    for (int i = 0; i < 5; ++i) inverse *= 2 - n.LimbAt(0) * inverse;
    inverse = (~inverse + 1) & ((std::uint64_t{1} << 52) - 1);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) {
            k.mul(c.data(), a.data(), b.data(), modulus.data(), inverse);
            k.sqr(a.data(), c.data(), modulus.data(), inverse);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    return (a[0] == 0xffffffffffffffffull ? best + 1e-9 : best) / kLanes;
}

// Whether the AVX2 lanes beat the scalar residues for N of this size: the
// processor's family does not say (a core with 128-bit vector units runs
// them at half speed), so it is measured, once per pair of limb counts.
// Every path finds the same factors, so the choice affects only the time.
bool Avx2LanesPay(const Nat& n) {
    static std::mutex mutex;
    static std::map<std::pair<std::size_t, int>, bool> measured;
    const int limbs = LaneLimbsFor(n);
    const std::pair<std::size_t, int> key{n.Size(), limbs};
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = measured.find(key);
    if (it != measured.end()) return it->second;
    const double scalar = WithField(n, [](const auto& field) { return ScalarProductSeconds(field); });
    const bool pays = Avx2LaneProductSeconds(n, limbs) < scalar;
    measured.emplace(key, pays);
    return pays;
}

// The path for N: the one asked for when the processor has it and N fits
// the lanes, else the scalar one; Auto takes IFMA lanes where possible, else
// AVX2 lanes where they pay.
EcmPath ResolvePath(EcmPath asked, const Nat& n) {
    if (asked == EcmPath::Scalar || LaneLimbsFor(n) == 0) return EcmPath::Scalar;
    if (asked == EcmPath::Auto) {
        if (LanePathAvailable(LanePath::Ifma)) return EcmPath::LanesIfma;
        if (LanePathAvailable(LanePath::Avx2) && Avx2LanesPay(n)) return EcmPath::LanesAvx2;
        return EcmPath::Scalar;
    }
    if (asked == EcmPath::LanesIfma && !LanePathAvailable(LanePath::Ifma)) return EcmPath::Scalar;
    if (asked == EcmPath::LanesAvx2 && !LanePathAvailable(LanePath::Avx2)) return EcmPath::Scalar;
    return asked;
}


// The outcome of a run of consecutive curves of one step on the pool.
struct CurveRangeOutcome {
    std::uint64_t best;      // the lowest successful curve, counted from the range's first; count if none
    CurveRun best_run;
    std::uint64_t done = 0;  // curves that ran to their end
    bool finished = false;   // the pool was not stopped
};

// Curves first .. first + count - 1 of the step (b1, with its programs), in
// batches of per_item on the pool; the lowest-numbered success wins, so the
// answer does not depend on the threads or the order the batches finish in.
// on_run, when set, hears every curve that ran (its index from first, its
// sigma), one at a time.
template <class Field>
CurveRangeOutcome RunCurveRange(const Field& field, EcmPath path, ThreadPool& pool, std::uint64_t seed,
                                std::uint64_t b1, const Stage1Program& stage1, const Stage2Plan& stage2,
                                std::uint64_t first, std::uint64_t count,
                                const std::function<void(std::uint64_t, std::uint64_t, const CurveRun&)>& on_run,
                                const std::function<bool()>& tick) {
    const int per_item = CurvesPerItem(path);
    CurveRangeOutcome outcome;
    outcome.best = count;
    std::mutex mutex;
    std::atomic<std::uint64_t> done{0};
    const std::uint64_t items = (count + per_item - 1) / per_item;
    outcome.finished = pool.Run(
        items,
        [&](std::uint64_t item) {
            const std::uint64_t offset = item * per_item;
            const int in_item = static_cast<int>(std::min<std::uint64_t>(per_item, count - offset));
            std::uint64_t sigmas[kLanes] = {};
            for (int i = 0; i < in_item; ++i) sigmas[i] = EcmSigma(seed, b1, first + offset + i);
            std::vector<CurveRun> runs = RunCurves(field, path, sigmas, in_item, stage1, stage2, &pool.StopFlag());
            for (int i = 0; i < in_item; ++i) {
                CurveRun& run = runs[static_cast<std::size_t>(i)];
                if (run.outcome == Outcome::Stopped) continue;
                done.fetch_add(1);
                const std::uint64_t index = offset + i;
                std::lock_guard<std::mutex> lock(mutex);
                if (on_run) on_run(index, sigmas[i], run);
                if (run.outcome == Outcome::Found && index < outcome.best) {
                    outcome.best = index;
                    outcome.best_run = std::move(run);
                    pool.Cutoff(item + 1);
                }
            }
        },
        tick);
    outcome.done = done.load();
    return outcome;
}

std::uint64_t Mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

// ---------------------------------------------------------------------------
// Curves in blocks (distribute.h)
// ---------------------------------------------------------------------------

CurveBlockResult RunCurveBlock(const CurveBlock& block, ThreadPool& pool, const std::function<bool()>& tick) {
    CurveBlockResult result;
    const Nat& n = block.n;
    if (n < Nat(5) || n.IsEven() || block.count == 0) {
        result.complete = true;
        return result;
    }
    const EcmPath path = ResolvePath(block.path, n);
    const PlanStop stop = [&](std::uint64_t) { return tick && tick(); };
    const auto stage1 = Stage1For(block.b1, stop);
    const auto stage2 =
        stage1 ? Stage2For(block.b1, block.b2, EcmStage2For(block.b1, block.b2, n), stop) : nullptr;
    if (!stage2) return result;   // stopped while the plans were made: not complete
    // The curves' times go back with the result (on_run runs one call at a time).
    const auto on_run = [&](std::uint64_t index, std::uint64_t sigma, const CurveRun& run) {
        EcmCurveReport report;
        report.curve = block.first + index + 1;
        report.sigma = sigma;
        report.b1 = block.b1;
        report.b2 = stage2->Empty() ? block.b1 : block.b2;
        report.stage1_seconds = run.stage1_seconds;
        report.stage2_seconds = run.stage2_seconds;
        report.found_stage = run.outcome == Outcome::Found ? run.stage : -1;
        result.curve_reports.push_back(report);
    };
    return WithField(n, [&](const auto& field) {
        CurveRangeOutcome run = RunCurveRange(field, path, pool, block.seed, block.b1, *stage1, *stage2,
                                              block.first, block.count, on_run, tick);
        std::sort(result.curve_reports.begin(), result.curve_reports.end(),
                  [](const EcmCurveReport& a, const EcmCurveReport& b) { return a.curve < b.curve; });
        result.curves_done = run.done;
        result.complete = run.finished;
        if (run.finished && run.best < block.count) {
            result.found = true;
            result.curve = block.first + run.best;
            result.stage = run.best_run.stage;
            result.factor = run.best_run.factor;
        }
        return result;
    });
}

namespace {

// Ecm with its curves in blocks through options.runner: the same steps, the
// same numbering, the same winner.
EcmResult EcmByBlocks(const Nat& n, const EcmPlan& plan, Poll& poll, std::uint64_t seed, const EcmOptions& options) {
    EcmResult result;
    result.path = ResolvePath(options.path, n);
    // Whole lane batches, so that a block's curves run in the same eights as
    // on one process.
    std::uint64_t per_block = std::max<std::uint64_t>(options.runner->CurvesPerBlock(), 1);
    per_block = (per_block + kLanes - 1) / kLanes * kLanes;
    for (const EcmStep& step : plan.steps) {
        std::vector<CurveBlock> blocks;
        for (std::uint64_t first = 0; first < step.curves; first += per_block)
            blocks.push_back(CurveBlock{n, seed, step.b1, step.b2, first,
                                        std::min(per_block, step.curves - first), options.path});
        std::uint64_t best_block = blocks.size();
        CurveBlockResult best;
        const bool finished = options.runner->Run(
            blocks,
            [&](std::uint64_t index, const CurveBlockResult& block) {
                result.curves_run += block.curves_done;
                if (options.on_curve)
                    for (const EcmCurveReport& report : block.curve_reports) options.on_curve(report);
                if (block.found && index < best_block) {
                    best_block = index;
                    best = block;
                }
                return best_block < blocks.size() ? best_block + 1 : blocks.size();
            },
            poll);
        if (!finished) {
            result.stopped = true;
            return result;
        }
        if (best_block < blocks.size()) {
            result.factor = best.factor;
            result.curve = best.curve + 1;
            result.b1 = step.b1;
            result.b2 = step.b2;
            result.stage = best.stage;
            result.sigma = EcmSigma(seed, step.b1, best.curve);
            return result;
        }
    }
    return result;
}

}  // namespace

EcmPlan EcmSchedule(int max_digits) {
    static const std::uint64_t kB1s[] = {2000,    11000,    50000,     250000,    1000000,
                                         3000000, 11000000, 43000000, 110000000, 260000000};
    EcmPlan plan;
    for (int digits = 15; digits <= max_digits; digits += 5) {
        EcmStep best{digits, 0, 0, 0};
        double best_time = 0;
        for (std::uint64_t b1 : kB1s) {
            const std::uint64_t b2 = EcmDefaultB2(b1);
            const double p = EcmCurveProbability(digits, b1, b2);
            if (p <= 0) continue;
            const double time = EcmCurveWork(b1, b2) / p;
            if (best.b1 == 0 || time < best_time) {
                // Whole batches of eight: the lanes run them at the cost of
                // one curve's worth of batch, and the count is the plan's, so
                // every path runs the same curves.
                const std::uint64_t curves = (static_cast<std::uint64_t>(std::ceil(1 / p)) + kLanes - 1) / kLanes * kLanes;
                best = EcmStep{digits, b1, b2, curves};
                best_time = time;
            }
        }
        plan.steps.push_back(best);
    }
    return plan;
}

std::uint64_t EcmSigma(std::uint64_t seed, std::uint64_t b1, std::uint64_t index) {
    const std::uint64_t mixed = Mix(seed ^ Mix(b1 * 0x100000001b3ULL + index));
    return 6 + (mixed >> 2);   // 6 <= sigma < 2^62 + 6
}

std::string EcmProgressLine(std::uint64_t curve, std::uint64_t curves, std::uint64_t b1) {
    return "ECM: curve " + std::to_string(curve) + " of " + std::to_string(curves) + ", B1=" + std::to_string(b1);
}

// The pairs cost about one product per prime, so their time grows as B2
// does; the polynomials' time grows about as its square root, from a
// larger start. Where the two meet depends on the path the pairs run on:
// measured on Zen 5 (the pairs eight curves per batch, beside the
// polynomials of one curve), for a 100-digit N (6 limbs) and B1 = 10^6 the
// polynomials match the pairs in the IFMA lanes near B2 = 1.2 * 10^9 but
// the pairs in the AVX2 lanes, about four times slower, already near
// 2.5 * 10^8. The rule must not look at the path (every path, thread count
// and rank takes the same method and so reports the same factor), so it
// takes the polynomials from B2 - B1 >= 5.8 * 10^9 / limbs on: below
// B2 = 10^9 at 6 limbs, where the pairs in the AVX2 lanes already cost
// more than GMP-ECM's whole stage 2 while the polynomials cost less on
// every path; above 7.9 * 10^8 at 7 limbs, so that our own default B2 at
// B1 = 3 * 10^6 keeps the pairs, which are three times cheaper there in
// the IFMA lanes. At 200 digits and B1 = 5 * 10^4 the pairs in the AVX2
// lanes cost about what the polynomials do, and a fifth in the IFMA lanes,
// so they stay. Above the lanes' sizes the pairs run one curve at a time,
// about four times slower per curve, and the threshold is a quarter of
// that; and never when B2 would need more than four batches of the largest
// tree B1 allows.
EcmStage2 EcmStage2For(std::uint64_t b1, std::uint64_t b2, const Nat& n) {
    if (b2 <= b1 || b1 < kSmallestPolynomialStep / 2) return EcmStage2::Pairs;
    // The step is at most 2 B1: a small B1 with a huge B2 would take many
    // batches of a small tree, where the pairs do better.
    std::uint64_t d = kSmallestPolynomialStep;
    for (int a = 1; a <= kLargestPolynomialShift && (kSmallestPolynomialStep << a) <= 2 * b1; ++a)
        d = kSmallestPolynomialStep << a;
    const double k = 240.0 * static_cast<double>(d / kSmallestPolynomialStep);
    if (static_cast<double>(b2 - b1) > 4 * k * static_cast<double>(d)) return EcmStage2::Pairs;
    const double limbs = static_cast<double>(std::max<std::size_t>(n.Size(), 1));
    double threshold = 5.8e9 / limbs;
    if (LaneLimbsFor(n) == 0) threshold /= 4;
    return static_cast<double>(b2 - b1) >= threshold ? EcmStage2::Polynomial : EcmStage2::Pairs;
}

std::string EcmPreparingLine(int stage, std::uint64_t from, std::uint64_t to, std::uint64_t reached) {
    const std::uint64_t span = to > from ? to - from : 1;
    const std::uint64_t done = reached > from ? std::min(reached - from, span) : 0;
    const int percent = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(span));
    return "ECM: preparing stage " + std::to_string(stage) + " to B" + std::to_string(stage) + "=" +
           std::to_string(to) + ", " + std::to_string(percent) + " %";
}

bool EcmPathAvailable(EcmPath path) {
    switch (path) {
    case EcmPath::Auto:
    case EcmPath::Scalar:
    case EcmPath::LanesEmulated:
    case EcmPath::LanesFmaEmulated: return true;
    case EcmPath::LanesIfma: return LanePathAvailable(LanePath::Ifma);
    case EcmPath::LanesAvx2: return LanePathAvailable(LanePath::Avx2);
    }
    return false;
}

const char* EcmPathName(EcmPath path) {
    switch (path) {
    case EcmPath::Auto: return "auto";
    case EcmPath::Scalar: return "scalar";
    case EcmPath::LanesEmulated: return "8 lanes, emulated";
    case EcmPath::LanesIfma: return "8 lanes, AVX-512 IFMA";
    case EcmPath::LanesFmaEmulated: return "8 lanes, fused multiply-adds emulated";
    case EcmPath::LanesAvx2: return "8 lanes, AVX2 and FMA";
    }
    return "?";
}

std::string EcmCurveLine(const EcmCurveReport& r) {
    char times[96];
    std::snprintf(times, sizeof times, ", stage 1 %.3f s, stage 2 %.3f s", r.stage1_seconds, r.stage2_seconds);
    std::string line = "ECM curve " + std::to_string(r.curve) + " (sigma " + std::to_string(r.sigma) +
                       "): B1=" + std::to_string(r.b1) + " B2=" + std::to_string(r.b2) + times;
    if (r.found_stage == 0) line += ", found in its setup";
    if (r.found_stage > 0) line += ", found in stage " + std::to_string(r.found_stage);
    return line;
}

EcmCurveResult EcmCurve(const Nat& n, std::uint64_t sigma, std::uint64_t b1, std::uint64_t b2, EcmPath path,
                        EcmStage2 method) {
    EcmCurveResult result;
    if (n < Nat(5) || n.IsEven()) return result;
    const auto stage1 = Stage1For(b1);
    const auto stage2 = Stage2For(b1, b2, method == EcmStage2::Auto ? EcmStage2For(b1, b2, n) : method);
    const EcmPath used = ResolvePath(path, n);
    const std::vector<CurveRun> runs = WithField(
        n, [&](const auto& field) { return RunCurves(field, used, &sigma, 1, *stage1, *stage2, nullptr); });
    if (runs[0].outcome == Outcome::Found) {
        result.factor = runs[0].factor;
        result.stage = runs[0].stage;
    }
    return result;
}

EcmResult Ecm(const Nat& n, const EcmPlan& plan, int threads, Poll& poll, std::uint64_t seed,
              const EcmOptions& options) {
    EcmResult result;
    if (n < Nat(5)) return result;
    if (n.IsEven()) {
        result.factor = Nat(2);
        return result;
    }
    if (options.runner != nullptr) return EcmByBlocks(n, plan, poll, seed, options);
    const EcmPath path = ResolvePath(options.path, n);
    result.path = path;
    ThreadPool pool(ThreadPool::ThreadsFor(threads));
    return WithField(n, [&](const auto& field) {
        for (const EcmStep& step : plan.steps) {
            // The plans of a new B1 or B2 take up to a second or two to make.
            auto preparing = [&](int stage) {
                return [&, stage](std::uint64_t reached) {
                    if (poll.Check()) return true;
                    if (poll.ProgressWanted())
                        poll.Progress(stage == 1 ? EcmPreparingLine(1, 0, step.b1, reached)
                                                 : EcmPreparingLine(2, step.b1, step.b2, reached));
                    return false;
                };
            };
            const auto stage1 = Stage1For(step.b1, preparing(1));
            const auto stage2 =
                stage1 ? Stage2For(step.b1, step.b2,
                                   options.stage2 == EcmStage2::Auto ? EcmStage2For(step.b1, step.b2, n) : options.stage2,
                                   preparing(2))
                       : nullptr;
            if (!stage2) {
                result.stopped = true;
                return result;
            }
            std::atomic<std::uint64_t> done{0};
            std::function<void(std::uint64_t, std::uint64_t, const CurveRun&)> on_run =
                [&](std::uint64_t index, std::uint64_t sigma, const CurveRun& run) {
                    done.fetch_add(1);
                    if (!options.on_curve) return;
                    EcmCurveReport report;
                    report.curve = index + 1;
                    report.sigma = sigma;
                    report.b1 = step.b1;
                    report.b2 = stage2->Empty() ? step.b1 : step.b2;
                    report.stage1_seconds = run.stage1_seconds;
                    report.stage2_seconds = run.stage2_seconds;
                    report.found_stage = run.outcome == Outcome::Found ? run.stage : -1;
                    options.on_curve(report);
                };
            CurveRangeOutcome range = RunCurveRange(
                field, path, pool, seed, step.b1, *stage1, *stage2, 0, step.curves, on_run, [&] {
                    if (poll.Check()) return true;
                    if (poll.ProgressWanted()) {
                        const std::uint64_t current = std::min(done.load() + 1, step.curves);
                        poll.Progress(EcmProgressLine(current, step.curves, step.b1));
                    }
                    return false;
                });
            result.curves_run += range.done;
            if (!range.finished) {
                result.stopped = true;
                return result;
            }
            if (range.best < step.curves) {
                result.factor = range.best_run.factor;
                result.curve = range.best + 1;
                result.b1 = step.b1;
                result.b2 = step.b2;
                result.stage = range.best_run.stage;
                result.sigma = EcmSigma(seed, step.b1, range.best);
                return result;
            }
        }
        return result;
    });
}

std::optional<Nat> EcmFactor(const Nat& n, const EcmPlan& plan, int threads, Poll& poll, std::uint64_t seed) {
    return Ecm(n, plan, threads, poll, seed).factor;
}

}  // namespace modern
