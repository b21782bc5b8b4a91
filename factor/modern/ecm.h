// The elliptic-curve method of factoring.
//
// A curve By^2 = x^3 + Ax^2 + x taken modulo N is a group modulo each prime p
// of N; its order there is some number near p. Multiplying a point by the
// product of all prime powers up to B1 (stage 1) gives the identity modulo p
// when that order is B1-smooth, and the identity shows as a projective Z
// coordinate divisible by p: gcd(Z, N) finds p. Stage 2 catches an order with
// one more prime between B1 and B2.
//
// Curves: Suyama's family from a parameter sigma >= 6, with
//     u = sigma^2 - 5,  v = 4 sigma,  x0 = u^3 / v^3,
//     (A + 2) / 4 = (v - u)^3 (3u + v) / (16 u^3 v),
// whose group order is divisible by 12 modulo every prime, which makes a
// smooth order more likely. Only x and z are carried (Montgomery's
// formulas): a doubling costs 3 products and 2 squares, an addition whose
// difference is known 4 products and 2 squares.
//
// Stage 1 multiplies by each prime with a Lucas chain found by Montgomery's
// PRAC (rules that shrink a pair (d, e) towards (1, 1), each rule one or two
// additions whose differences are known), the multiplier chosen per prime
// for the cheapest chain; the chains for a given B1 are worked out once and
// shared by all curves.
//
// Stage 2 is the baby-step giant-step continuation: with D a product of the
// first primes, every prime B1 < q <= B2 is m D + j or m D - j with gcd(j, D)
// = 1 and 0 < j < D/2. The baby points jQ and giant points mDQ are brought to
// z = 1 by one shared inversion per batch (Montgomery's trick), and since
// x(mDQ) = x(jQ) modulo p exactly when (mD -+ j) Q is the identity there, the
// product of x(mDQ) - x(jQ) over the pairs (m, j) that cover a prime holds
// every such p; one gcd per batch of giant steps finds it. When both m D + j
// and m D - j are prime one factor covers both.
//
// For a large B2 the polynomial continuation (ecm_poly.h) covers every
// pair at once instead: with F(X) the product of X - x(jQ) over the k
// babies, the product over the giant steps of F(x(mDQ)) is taken as the
// product of the giants' polynomials modulo F, evaluated at the babies by a
// remainder tree; D = 2310 * 2^a with k = 240 * 2^a, batches of k giant
// steps, one gcd at the end. Its time grows about as the square root of
// B2; the pairs' as B2. EcmStage2For picks by a measured size rule.
//
// A gcd equal to N (every prime found at once) is taken again more finely:
// stage 1 with a gcd after every prime, stage 2 with one after every giant
// step; when even that gives N the curve has nothing to say.
//
// Eight curves at once: where the processor has AVX-512 IFMA, the curves of
// a step go in batches of eight, one per 64-bit lane, in 52-bit limbs
// (ecm_vec.h). The stage-1 program and the stage-2 pairs depend only on B1
// and B2, so the eight lanes run the same operations in step and only the
// residues differ; each curve's setup, gcds and inverses are its own, and a
// lane whose stage 2 meets an inverse that fails or a gcd of N is finished
// by the scalar stage 2. Every curve therefore ends as it would alone, and
// the answer does not depend on the lanes. The Montgomery form with PRAC is
// kept for the lanes for that reason (one program for all curves, with no
// per-lane branches and no per-curve precomputed table).
//
// The schedule's steps are chosen by expected time (ecm_params.h). The
// curves of a step are numbered; curve i's sigma comes from the seed, B1 and
// i alone. The curves run on a pool of threads and the answer is the factor
// found by the lowest-numbered successful curve of the first step that finds
// one, so it does not depend on the number of threads.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"

namespace modern {

class CurveBlockRunner;   // distribute.h

struct EcmStep {
    int digits;            // the size of factor this step is meant for
    std::uint64_t b1;
    std::uint64_t b2;      // B1 or less: stage 1 only
    std::uint64_t curves;
};

struct EcmPlan {
    std::vector<EcmStep> steps;
};

// Steps for factors of 15, 20, 25, ... digits up to max_digits, each chosen
// by expected time (ecm_params.h): the B1 among the usual values (2000,
// 11000, 50000, 250000, 10^6, 3*10^6, 11*10^6, ...) with the least expected
// work to find a factor of that size, its default B2, and the expected
// number of curves rounded up to a multiple of eight (whole batches of the
// lanes). Up to 40 digits the B1 come out as the customary table's.
EcmPlan EcmSchedule(int max_digits = 40);

// How the curves are computed. Every path gives every curve the same
// result, so the answer does not depend on it.
//   Scalar         one curve at a time in the fixed-width residues;
//   LanesEmulated  eight curves in step in the lanes of ecm_vec.h, on the
//                  plain C++ multiply-adds (slow: for tests);
//   LanesIfma      the same on AVX-512 IFMA;
//   LanesFmaEmulated  eight curves in step with the products split by fused
//                  multiply-adds of doubles (ecm_vec_fma_lanes.h), on the
//                  plain C++ std::fma (slow: for tests);
//   LanesAvx2      the same on AVX2 and FMA, four curves per register;
//   Auto           IFMA lanes where the processor has them; else the AVX2
//                  lanes where it has those and a product in them, per
//                  curve, was measured faster than the scalar one for this
//                  size of N (once per size, at the first use); else scalar.
// A lane path is taken only for N of up to 2078 bits (kMaxLaneLimbs limbs
// of 52 bits), and IFMA or AVX2 only where the processor has it; otherwise
// scalar.
enum class EcmPath { Auto, Scalar, LanesEmulated, LanesIfma, LanesFmaEmulated, LanesAvx2 };
constexpr EcmPath kLastEcmPath = EcmPath::LanesAvx2;
bool EcmPathAvailable(EcmPath path);

// How stage 2 covers the primes between B1 and B2:
//   Pairs       the baby-step giant-step continuation over the pairs
//               (m, j) that cover a prime, one product each;
//   Polynomial  every pair at once by polynomial arithmetic (ecm_poly.h),
//               whose cost grows about as the square root of B2;
//   Auto        the one measured faster for these bounds and this size of
//               N (EcmStage2For).
// Both find every prime between B1 and B2, and a factor's curve and stage
// do not depend on the method, only possibly which divisor when several
// primes of N fall to one curve's stage 2.
enum class EcmStage2 { Auto, Pairs, Polynomial };
EcmStage2 EcmStage2For(std::uint64_t b1, std::uint64_t b2, const Nat& n);
const char* EcmPathName(EcmPath path);

// What one curve did, for the verbose account.
struct EcmCurveReport {
    std::uint64_t curve = 0;     // 1-based, within its step
    std::uint64_t sigma = 0;
    std::uint64_t b1 = 0, b2 = 0;
    double stage1_seconds = 0;   // on a lane path: the batch's stage 1 over its curves
    double stage2_seconds = 0;
    int found_stage = -1;        // -1: nothing found; else 0, 1 or 2
};

struct EcmOptions {
    EcmPath path = EcmPath::Auto;
    // Called for each finished curve, from the worker threads, one call at
    // a time; not in curve order.
    std::function<void(const EcmCurveReport&)> on_curve;
    // The stage-2 method; Auto: EcmStage2For the step's bounds and N.
    EcmStage2 stage2 = EcmStage2::Auto;
    // When set, the curves go out in blocks through it (distribute.h) and
    // `threads` is its business; on_curve then hears each block's curves
    // (the times measured where they ran) when the block's result comes in,
    // from the calling thread, and not those of blocks taken from a record.
    CurveBlockRunner* runner = nullptr;
};

struct EcmResult {
    std::optional<Nat> factor;   // 1 < factor < N when found (not necessarily prime)
    std::uint64_t curve = 0;     // 1-based number of the curve within its step
    std::uint64_t b1 = 0;        // its step's B1
    std::uint64_t b2 = 0;        // and B2
    int stage = 0;               // 1 or 2 (0: the curve's own setup met a factor)
    std::uint64_t sigma = 0;
    std::uint64_t curves_run = 0;   // curves completed, all steps (varies with the threads:
                                    // curves above the winner may have finished too)
    bool stopped = false;        // poll said stop
    EcmPath path = EcmPath::Scalar;   // the path the curves ran on
};

// Looks for a factor of N (odd, N >= 5, composite, no tiny factors expected)
// by the plan's steps in order, `threads` curves at a time (0 or less: the
// hardware's thread count). The calling thread only polls: poll.Check()
// every few milliseconds (true stops the curves at once), and a progress
// line "ECM: curve 37 of 90, B1=11000" when poll.ProgressWanted().
EcmResult Ecm(const Nat& n, const EcmPlan& plan, int threads, Poll& poll, std::uint64_t seed,
              const EcmOptions& options = {});

// The same, the factor alone.
std::optional<Nat> EcmFactor(const Nat& n, const EcmPlan& plan, int threads, Poll& poll,
                             std::uint64_t seed);

// The sigma of curve `index` (0-based) of a step with this B1.
std::uint64_t EcmSigma(std::uint64_t seed, std::uint64_t b1, std::uint64_t index);

// One curve, on the calling thread: stage 1 to B1, then stage 2 to B2 when
// B2 > B1. For tests and for callers that pick their own sigma (>= 6).
struct EcmCurveResult {
    std::optional<Nat> factor;
    int stage = 0;
};
EcmCurveResult EcmCurve(const Nat& n, std::uint64_t sigma, std::uint64_t b1, std::uint64_t b2,
                        EcmPath path = EcmPath::Auto, EcmStage2 method = EcmStage2::Auto);

// "ECM curve 3 (sigma 123456): B1=1000000 B2=250000000, stage 1 0.112 s,
// stage 2 0.098 s" and ", found in stage 2" when it found a factor.
std::string EcmCurveLine(const EcmCurveReport& report);

// "ECM: preparing stage 2 to B2=800000000, 37 %": the progress line while
// the plan of a stage (1: its chains up to B1, from 0; 2: its pairs from B1
// to B2) is made, the primes up to `reached` done.
std::string EcmPreparingLine(int stage, std::uint64_t from, std::uint64_t to, std::uint64_t reached);

// "ECM: curve 37 of 90, B1=11000".
std::string EcmProgressLine(std::uint64_t curve, std::uint64_t curves, std::uint64_t b1);

}  // namespace modern
