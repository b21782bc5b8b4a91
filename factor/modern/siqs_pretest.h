// The ECM run before the quadratic sieve, chosen by expected time.
//
// A piece that reaches the sieve has had rho (no factor below about 10^10
// is left). It may still have a factor that ECM finds far sooner than the
// sieve splits the piece, but each curve costs time that is lost when there
// is none. The plan is built one batch of eight curves at a time (the lanes
// run eight at once): a batch is added while what it is expected to save is
// more than it costs, and
//     saving = sum over factor sizes c of  w_c * s_c * (1 - (1 - q_c)^8)
//                                          * (T(d) - T(d - c)),
//     cost   = 8 * W(B1, B2) * t(d),
// where, for a factor of c digits,
//   w_c  is the chance that the piece has one: a prime in (10^(c-1), 10^c]
//        divides a random integer, given none below 10^(c-1), with
//        probability about 1 - (c-1)/c (Mertens);
//   s_c  is the chance that the curves already planned missed it, the
//        product of (1 - q) over them;
//   q_c  is one curve's chance of finding it (EcmCurveProbability);
// T(d) is the sieve's time on a piece of d digits, W a curve's work in
// products (EcmCurveWork) and t(d) the time of one product on d digits, both
// measured on one thread (the ratio of the two is what counts, and threads
// speed both alike). The B1 are the schedule's (for each factor size from
// 15 digits up, the one with the least expected work), and each batch goes
// to the B1 whose batch saves the most per second it costs; the steps then
// run in increasing B1, the cheap 15-digit step first, so that a small
// factor costs little. The plan depends on the size alone, never on the
// threads, so the answer does not either.
#pragma once

#include "factor/modern/ecm.h"

namespace modern {

// The sieve's time on one thread (Zen 5) for a piece of `digits` digits,
// interpolated from the measured table; for the planner's ratios.
double SiqsSecondsEstimate(double digits);

// One curve's time with these bounds on one thread for a piece of `digits`.
double EcmCurveSecondsEstimate(int digits, std::uint64_t b1, std::uint64_t b2);

// The ECM steps to run on a piece of `digits` digits before it goes to the
// sieve; empty where no batch pays.
EcmPlan EcmPlanBeforeSiqs(int digits);

}  // namespace modern
