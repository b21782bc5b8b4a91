// Continued trial division from the start divisor, one stretch per call.
//
// The divisors are the numbers prime to 30, stepped by the wheel
// 4, 2, 4, 2, 4, 6, 2, 6 (from 7: 11, 13, 17, 19, 23, 29, 31, 37). A stretch
// begins at the largest number <= |Start| that is 7 more than a multiple of
// 1020 = 34 * 30. The stop tests need a long division, so they run only at a
// checkpoint, once 34 turns of the wheel have been completed since the last
// one: the first stretch of a number ends once the divisor has passed the
// cube root of N (Factor > (N div d) div Factor), each later one after
// 1,000,000 numbers. A factor found ends the stretch at once.
//
// While N <= 2^64 - 1 the divisions are MethodX's, in 64-bit integers with the
// results of the extended-precision description: the division n / d counts as
// exact when d divides n, the loop goes on while the quotient q = n / d is
// above the next divisor d', that is while n > d * d' (exact in 128 bits, and
// equivalent because the rounding of q to 64 mantissa bits cannot cross an
// integer that far below or above it), and the quotient handed back is
// q rounded to 64 mantissa bits, then to the nearest integer. Whole runs of
// divisors are first tested by the kernel FirstDivisor64, which needs no
// division instruction; only the divisor that divides, and the last of every
// 1000 (where the keyboard is asked), go through the exact scalar step.
//
// Above 2^64, divisors below 10^7 are tested in batches by RemaindersByDigit
// up to the next checkpoint, and divisors from 10^7 to 2^63 likewise by
// FirstDivisorLong, which tells whether d divides without a long division;
// the quotient N div d is formed only when d divides and at the checkpoint
// that needs it. A run asks the keyboard once, and a key pressed shows at the
// next checkpoint as MoreDiv's progress line. Larger divisors use the
// multi-precision division itself.
//
// Every wrap of the wheel counts as a turn, in MethodX too, and a checkpoint
// runs right after MoreDiv's own wheel step once 34 turns have gathered, so a
// stretch always reaches a checkpoint. The stretch starts from the magnitude
// of Start, so a negative start divisor cannot run the wheel through -1 and 1.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "factor/kernels/trialdiv.h"
#include "factor/primes.h"
#include "factor/state.h"
#include "platform/keyboard.h"

namespace {

constexpr int kTurnsPerCheckpoint = 34;

// The steps between the numbers prime to 30, from 7 on: 11, 13, 17, 19, 23,
// 29, 31, 37 (their sum is 30).
constexpr int kWheelSteps[8] = {4, 2, 4, 2, 4, 6, 2, 6};

// The wheel step at position w (1..8).
inline int WheelStep(int w) { return kWheelSteps[w - 1]; }

struct MoreDivLocals {
    MPInt quotient{kWorkCapacity};
    MPInt remainder{kWorkCapacity};
    MPInt limit{kWorkCapacity};
    int w = 1;
    std::int64_t turns = 0;
    bool done = false;
    // Set when the batched division has tested divisors without forming
    // quotient := N div Factor; lastDivisor is the divisor it stands for.
    bool quotientStale = false;
    std::uint64_t lastDivisor = 0;
    std::vector<double> buffer;
    std::vector<double> remainders;
    // The divisors above 10^7, and N in 64-bit limbs for them, made again
    // whenever N has changed (limbsOf holds the digits they were made from).
    std::vector<std::uint64_t> longDivisors;
    std::vector<std::uint64_t> limbs;
    std::vector<Digit> limbsOf;
    int limbCount = 0;
};

// One step of the wheel; a wrap from 8 to 1 completes a turn.
template <class Value>
inline void StepWheel(Value& d, int& w, std::int64_t& turns) {
    d += static_cast<Value>(WheelStep(w));
    if (w < 8) {
        ++w;
    } else {
        w = 1;
        ++turns;
    }
}

// offsets[i]: how far i wheel steps from position w carry the divisor, for
// i up to one poll interval and a little more. Built once per position.
const std::vector<double>& WheelOffsets(int w) {
    static std::vector<double> tables[9];
    std::vector<double>& t = tables[w];
    if (t.empty()) {
        constexpr int kLength = 1000 + 8;
        t.resize(kLength + 1);
        t[0] = 0;
        int position = w;
        for (int i = 0; i < kLength; ++i) {
            t[static_cast<std::size_t>(i) + 1] = t[static_cast<std::size_t>(i)] + WheelStep(position);
            position = position < 8 ? position + 1 : 1;
        }
    }
    return t;
}

}  // namespace

// q = n / d rounded to a 64-bit mantissa, then to the nearest integer (half
// away from zero), computed exactly from the integer quotient and remainder.
std::uint64_t RoundedQuotient(std::uint64_t n, std::uint64_t d) {
    const std::uint64_t qi = n / d, ri = n % d;
    if (ri == 0) return qi;
    if (qi == 0) return (2 * static_cast<unsigned __int128>(ri) >= d) ? 1 : 0;
    const int bits = 64 - __builtin_clzll(qi);
    const int fraction = 64 - bits;  // mantissa bits left for the fraction
    if (fraction == 0) {
        // The mantissa holds the integer part only: round ri/d to 0 or 1, ties to even.
        const unsigned __int128 twice = 2 * static_cast<unsigned __int128>(ri);
        if (twice > d || (twice == d && (qi & 1))) return qi + 1;
        return qi;
    }
    const unsigned __int128 scaled = static_cast<unsigned __int128>(ri) << fraction;
    unsigned __int128 f = scaled / d;
    const unsigned __int128 rest = scaled % d;
    if (2 * rest > d || (2 * rest == d && (f & 1))) ++f;  // to nearest, ties to even
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (fraction - 1);
    return f >= half ? qi + 1 : qi;
}

namespace {

// The divisions of MoreDiv while N fits in 64 bits (see the file comment).
void MethodX(MoreDivLocals& L, FactorState& s) {
    std::uint64_t d = ToU64(s.Factor);
    std::uint64_t n = ToU64(s.N);
    int count = 0;
    std::uint64_t lastN = n, lastD = d;  // the operands of the latest division
    bool lastExact = false;
    constexpr int kPoll = 1000;
    std::vector<double>& buffer = L.buffer;

    for (;;) {
        // Runs of divisions that neither divide nor reach the poll nor the
        // square root go through the kernel; the scalar step below takes the
        // divisor after them.
        const int room = kPoll - 1 - count;
        if (room >= 16 && !L.done && d >= 4096) {
            const std::vector<double>& offsets = WheelOffsets(L.w);
            // The run: divisors d + offsets[i] for i < run; the last of them
            // and the one after it must still satisfy n > d_i * d_(i+1).
            int run = room;
            while (run >= 16) {
                const std::uint64_t last = d + static_cast<std::uint64_t>(offsets[static_cast<std::size_t>(run) - 1]);
                const std::uint64_t after = d + static_cast<std::uint64_t>(offsets[static_cast<std::size_t>(run)]);
                if (static_cast<unsigned __int128>(n) > static_cast<unsigned __int128>(last) * after) break;
                run /= 2;
            }
            if (run >= 16) {
                buffer.resize(static_cast<std::size_t>(run));
                const double base = static_cast<double>(d);
                for (int i = 0; i < run; ++i) buffer[static_cast<std::size_t>(i)] = base + offsets[static_cast<std::size_t>(i)];
                const int passed = static_cast<int>(
                    factor_kernels::FirstDivisor64(n, buffer.data(), static_cast<std::size_t>(run)));
                // Advance over the divisors that did not divide.
                const int position = L.w - 1 + passed;
                L.turns += position / 8;
                L.w = position % 8 + 1;
                d += static_cast<std::uint64_t>(offsets[static_cast<std::size_t>(passed)]);
                count += passed;
            }
        }

        // One exact division, by the current divisor.
        const std::uint64_t q = n / d;
        const bool exact = (n % d == 0);
        lastN = n;
        lastD = d;
        lastExact = exact;
        if (exact) {
            n = q;
            ++s.Po;
            L.done = true;
        }
        if (++count == kPoll) {
            count = 0;
            CheckKeyboard();  // the deadline too, not only a key
            if (KeyHit) {
                KeyHit = false;
                SetU64(s.N, n);
                SetU64(s.Factor, d);
                s.Out().DivisionProgress(s.N, s.Factor, DivisionMethod::MethodX, false);
            }
        }
        if (exact && !MPAborted) continue;
        if (!L.done) StepWheel(d, L.w, L.turns);
        const bool above = static_cast<unsigned __int128>(lastN) > static_cast<unsigned __int128>(lastD) * d;
        if (above && !MPAborted && !L.done) continue;
        break;
    }
    SetU64(L.quotient, lastExact ? lastN / lastD : RoundedQuotient(lastN, lastD));
    SetU64(s.N, n);
    SetU64(s.Factor, d);
}

// Divisions above 2^64 by one-digit divisors, from Factor up to (not
// including) the divisor whose wheel step brings the next checkpoint. Returns
// true when it handled the division of this pass: either no divisor of the
// run divides (Factor is left at the run's last divisor, quotient stale), or
// Factor is left at the first that divides, for the exact division loop.
bool BatchedDivisions(MoreDivLocals& L, FactorState& s) {
    if (s.Factor.len != 1) return false;
    constexpr int kMaxRun = 256;
    std::vector<double>& buffer = L.buffer;
    buffer.clear();
    std::uint32_t d = s.Factor.digits[0];
    int w = L.w;
    std::int64_t turns = L.turns;
    buffer.push_back(d);
    for (;;) {
        // A checkpoint that ended the stretch leaves one division, by its own
        // divisor, as in the one-divisor-per-pass loop.
        if (L.done || static_cast<int>(buffer.size()) >= kMaxRun) break;
        std::uint32_t next = d;
        int nw = w;
        std::int64_t nturns = turns;
        StepWheel(next, nw, nturns);
        if (nturns >= kTurnsPerCheckpoint || next >= kBase) break;
        d = next;
        w = nw;
        turns = nturns;
        buffer.push_back(d);
    }
    // The operator is asked once per division, as by the one-digit division.
    std::size_t count = 0;
    for (; count < buffer.size(); ++count) {
        CheckKeyboard();
        if (MPAborted) break;
    }
    if (count == 0) {
        L.done = true;  // aborted: the stretch ends without dividing
        return true;
    }
    L.remainders.resize(count);
    factor_kernels::RemaindersByDigit(s.N.digits, s.N.len, buffer.data(), count, L.remainders.data());
    std::size_t hit = 0;
    while (hit < count && L.remainders[hit] != 0.0) ++hit;
    const std::size_t stepsTaken = (hit < count) ? hit : count - 1;
    std::uint32_t f = s.Factor.digits[0];
    for (std::size_t i = 0; i < stepsTaken; ++i) StepWheel(f, L.w, L.turns);
    s.Factor.SetSmall(static_cast<float>(f));
    if (hit < count) return false;  // the exact loop divides it out
    L.quotientStale = true;
    L.lastDivisor = f;
    if (count < buffer.size()) L.done = true;  // aborted within the run
    return true;
}

// N in 64-bit limbs, made once per value of N.
void RefreshLimbs(MoreDivLocals& L, const MPInt& N) {
    const std::size_t len = static_cast<std::size_t>(N.len);
    if (L.limbCount > 0 && L.limbsOf.size() == len && std::equal(N.digits, N.digits + len, L.limbsOf.begin())) return;
    L.limbsOf.assign(N.digits, N.digits + len);
    L.limbs.resize(static_cast<std::size_t>(factor_kernels::LimbsFor(N.len)));
    L.limbCount = factor_kernels::ToLimbs64(N.digits, N.len, L.limbs.data());
}

// Divisions above 2^64 by divisors from 10^7 up to 2^63, as BatchedDivisions
// does them for one-digit divisors: from Factor up to (not including) the
// divisor whose wheel step brings the next checkpoint.
bool BatchedLongDivisions(MoreDivLocals& L, FactorState& s) {
    constexpr std::uint64_t kBound = std::uint64_t(1) << 63;
    if (s.Factor.len < 2 || s.Factor.len > 3) return false;
    std::uint64_t d = ToU64(s.Factor);
    if (d >= kBound - 64) return false;
    constexpr int kMaxRun = 256;
    std::vector<std::uint64_t>& run = L.longDivisors;
    run.clear();
    int w = L.w;
    std::int64_t turns = L.turns;
    run.push_back(d);
    for (;;) {
        if (L.done || static_cast<int>(run.size()) >= kMaxRun) break;
        std::uint64_t next = d;
        int nw = w;
        std::int64_t nturns = turns;
        StepWheel(next, nw, nturns);
        if (nturns >= kTurnsPerCheckpoint || next >= kBound - 64) break;
        d = next;
        w = nw;
        turns = nturns;
        run.push_back(d);
    }
    // The keyboard is asked once per run, as MethodX asks it once per 1000
    // divisions.
    CheckKeyboard();
    if (MPAborted) {
        L.done = true;  // aborted: the stretch ends without dividing
        return true;
    }
    const std::size_t count = run.size();
    RefreshLimbs(L, s.N);
    const std::size_t hit =
        factor_kernels::Short128Fits(L.limbs.data(), L.limbCount, run.front(), run.back())
            ? factor_kernels::FirstDivisor128(L.limbs.data(), L.limbCount, run.data(), count)
            : factor_kernels::FirstDivisorLong(s.N.digits, s.N.len, L.limbs.data(), L.limbCount, run.data(), count);
    const std::size_t stepsTaken = (hit < count) ? hit : count - 1;
    std::uint64_t f = run[0];
    for (std::size_t i = 0; i < stepsTaken; ++i) StepWheel(f, L.w, L.turns);
    SetU64(s.Factor, f);
    if (hit < count) return false;  // the exact loop divides it out
    L.quotientStale = true;
    L.lastDivisor = f;
    return true;
}

// The multi-precision division of one pass: divides Factor out of N as often
// as it goes. A cut-short division is not taken for one that divides.
void DivideOut(MoreDivLocals& L, FactorState& s) {
    for (;;) {
        L.quotient.SetDivMod(s.N, s.Factor, L.remainder);
        L.quotientStale = false;
        if (MPAborted) {
            L.done = true;
            return;
        }
        if (!L.remainder.IsZero()) return;
        s.N.SetTo(L.quotient);
        ++s.Po;
        L.done = true;
        if (s.N.IsZero()) return;
    }
}

// q := q div d for 10^7 <= d < 2^63, digit by digit with a remainder below
// d, so below 2^87 with the next digit. It asks no keyboard: the divisions it
// stands for did, and a key pressed during them shows as MoreDiv's line at
// the checkpoint, not as the line of a long division.
void DivideByWord(MPInt& q, std::uint64_t d) {
    unsigned __int128 rest = 0;
    for (int i = q.len - 1; i >= 0; --i) {
        const unsigned __int128 t = rest * kBase + q.digits[i];
        q.digits[i] = static_cast<Digit>(t / d);
        rest = t % d;
    }
    q.Normalize();
}

// quotient := quotient div Factor, the stop test's division.
void QuotientByFactor(MoreDivLocals& L, const FactorState& s) {
    if (s.Factor.len >= 2 && s.Factor.len <= 3 && AtMostMax64(s.Factor) &&
        ToU64(s.Factor) < (std::uint64_t(1) << 63)) {
        DivideByWord(L.quotient, ToU64(s.Factor));
        return;
    }
    L.quotient.SetQuotient(L.quotient, s.Factor);
}

// quotient := N div lastDivisor, which the batched run did not form. Formed
// by quotients that ask the keyboard nothing, so that it asks no more often
// than the divisions it stands for did.
void FreshQuotient(MoreDivLocals& L, FactorState& s) {
    if (!L.quotientStale) return;
    MPInt& q = L.quotient;
    if (L.lastDivisor >= kBase) {
        q.SetTo(s.N);
        DivideByWord(q, L.lastDivisor);
    } else {
        q.SetQuotientSmallQuiet(s.N, static_cast<std::uint32_t>(L.lastDivisor));
    }
    L.quotientStale = false;
}

// The checkpoint: the stop tests and the progress line. Returns false on abort.
bool Checkpoint(MoreDivLocals& L, FactorState& s) {
    L.turns = 0;
    ClockSeconds();
    if (s.CubeRootPassed) {
        L.done = s.Factor.Compare(L.limit) > 0;
    } else {
        FreshQuotient(L, s);
        QuotientByFactor(L, s);
        L.done = s.Factor.Compare(L.quotient) > 0;
    }
    if (LineDue(s)) s.Out().DivisionProgress(s.N, s.Factor, DivisionMethod::MoreDiv, L.done);
    return !MPAborted;
}

}  // namespace

Next MoreDiv(FactorState& s) {
    if (s.Switches().ForceSieve) return Next::GoOn;
    Trace(s, "Enter MoreDiv");
    s.Out().MoreDivStarts();
    MoreDivLocals L;
    s.FactorFound = false;

    // Every way out reads the clock (which keeps its day count current).
    auto finish = [&](Next next, const char* label) {
        ClockSeconds();
        if (label != nullptr) Trace(s, label);
        return next;
    };
    // After an abort: a factor divided out already goes back to N.
    auto aborted = [&]() {
        if (s.Po > 0) (void)ReportFactor(s);
        return finish(Next::ExitFactorN, nullptr);
    };

    MPInt start(kWorkCapacity);
    start.SetTo(s.Start);
    start.negative = false;
    if (start.Compare(s.N) >= 0) {
        // Nothing to divide. When the sieve is switched off too, nothing else
        // would ever change N: the work ends with N unfactored.
        return finish(s.Switches().ForceMoreDiv ? Next::ExitFactorN : Next::GoOn, "Exit MoreDiv");
    }

    L.limit.SetSumSmall(start, 1000000.0f);
    L.done = false;
    L.turns = 0;
    s.Po = 0;
    s.Factor.SetSumSmall(start, -7.0f);
    s.Factor.DivideSmall(1020.0f);
    s.Factor.MultiplySmall(1020.0f);
    s.Factor.AddSmall(7.0f);
    L.w = 1;

    do {
        s.Factor.AddSmall(static_cast<float>(WheelStep(L.w)));
        if (L.w < 8) {
            ++L.w;
        } else {
            L.w = 1;
            ++L.turns;
        }
        if (L.turns >= kTurnsPerCheckpoint && !Checkpoint(L, s)) return aborted();
        if (AtMostMax64(s.N)) {
            MethodX(L, s);
        } else if (!BatchedDivisions(L, s) && !BatchedLongDivisions(L, s)) {
            DivideOut(L, s);
        }
    } while (!L.done);
    if (MPAborted) return aborted();

    s.FactorFound = s.Po > 0;
    if (s.FactorFound && ReportFactor(s) == Next::ExitFactorN)
        return finish(Next::ExitFactorN, "ReportFactor exit MoreDiv");
    FreshQuotient(L, s);
    // Trial division up to the square root stands for a proof only when the
    // divisors below a given start divisor held no factor; the cofactor is
    // not taken as prime when a primality check shows it composite.
    if (!s.N.EqualsSmall(1) && s.Factor.Compare(L.quotient) >= 0 && !ShownComposite(s.N)) {
        TakeCofactorAsPrime(s);
        if (ReportFactor(s) == Next::ExitFactorN)
            return finish(Next::ExitFactorN, "ReportFactor exit MoreDiv");
    }
    s.Start.SetSumSmall(s.Factor, 2.0f);
    QuotientByFactor(L, s);
    s.CubeRootPassed = s.Factor.Compare(L.quotient) > 0;
    return finish(Next::GoOn, "Exit MoreDiv");
}
