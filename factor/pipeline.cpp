// The modern factoring pipeline.
//
// Pieces. After the table division the number is a list of pieces, each a
// value with a multiplicity (the piece v with multiplicity k stands for v^k).
// The smallest piece is taken from the list and tested:
//   - a prime p (proven or probable) is recorded; then p is divided out of
//     every piece still waiting, each division adding that piece's
//     multiplicity to p's exponent, so p is recorded once, with its whole
//     exponent;
//   - a composite v is split by the first method that finds a divisor d:
//     the pieces d and v/d take its place, with its multiplicity.
// The product of the recorded primes and the waiting pieces is always the
// number, so stopping at any moment leaves a consistent account.
//
// The methods for a composite v, cheapest first:
//   - a perfect power v = r^k (k prime): one quick residue test modulo a few
//     primes l = 1 (mod k) rules out almost every k, Newton's k-th root
//     settles the rest;
//   - the difference of squares just above sqrt(v): with x = ceil(sqrt(v)) + i
//     and r = x^2 - v a square y^2, v = (x - y)(x + y). Candidates are sieved
//     by r's residues modulo 64, 63, 65 and 11 (kept as machine words and
//     stepped with r' = r + 2x + 1), so the search costs nanoseconds per step
//     and two factors whose difference is small against v^(1/4) come out at
//     once;
//   - Pollard-Brent rho: to the end for a one-limb v, briefly above;
//   - ECM: for a v of 20 to 100 digits, the steps of the schedule up to a
//     factor size matched to v (so that a factor far below sqrt(v) is not
//     left to the sieve), then the quadratic sieve; above 100 digits the
//     whole schedule, up to 40-digit factors;
//   - the classic FactorN on the piece, which records its first prime.
//
// Proof. The probable-prime test is a proof below 2^64. Above, the proof
// from partly factored N - 1 and N + 1 runs within a budget of seconds; when
// it does not finish (or the work is stopped meanwhile), the prime stays
// probable. A proof that shows the number composite sends it on to the
// methods.
//
// Classic engine. The table division and the fallback are the classic
// routines, called through the engine's state. They print what they always
// print; on the command line the channels go nowhere.
#include "factor/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "arith/arith.h"
#include "arith/channels.h"
#include "factor/modern/bpsw.h"
#include "factor/modern/ecm.h"
#include "factor/modern/ecm_params.h"
#include "factor/modern/montgomery.h"
#include "factor/modern/prove.h"
#include "factor/modern/rho.h"
#include "factor/modern/siqs.h"
#include "factor/primes.h"
#include "factor/report.h"
#include "factor/state.h"

namespace pipeline {

using modern::Nat;

namespace {

// Seconds a proof of one probable prime may take, the proofs of the primes
// it rests on included.
constexpr double kProofSeconds = 10.0;
// Steps of the square search.
constexpr std::uint64_t kSquareSearchSteps = 1u << 18;
// Steps of rho: a one-limb piece always splits within its budget; above,
// rho only picks the factors of up to about ten digits that ECM would find
// more slowly.
constexpr std::uint64_t kRhoSteps64 = 1u << 26;
constexpr std::uint64_t kRhoSteps = 1u << 16;
// The quadratic sieve's range, in decimal digits of the piece.
constexpr int kSiqsFewestDigits = 20;
constexpr int kSiqsMostDigits = 100;
// The seed of the curves and of the sieve: the same answers run after run.
constexpr std::uint64_t kSeed = 1;

struct Piece {
    Nat value;
    int multiplicity;
};

// ---------------------------------------------------------------------------
// Lines at the prompt.
// ---------------------------------------------------------------------------

std::unique_ptr<MPInt> ToMPInt(const Nat& value) {
    auto x = std::make_unique<MPInt>(kWorkCapacity);
    value.ToMP(*x);
    return x;
}

// prefix, the number in the program's decimal form, suffix: one line on
// every channel.
void NumberLine(std::string_view prefix, const MPInt& x, std::string_view suffix) {
    for (int slot = 0; slot <= OutLast; ++slot) {
        platform::Channel& channel = *OutChannels[slot];
        channel.Write(prefix);
        x.WriteDecimal(channel);
        channel.Write(suffix);
        channel.EndLine();
    }
}

void EventLine(bool show, const std::string& text, const Nat& value) {
    if (!show) return;
    NumberLine(text, *ToMPInt(value), "");
}

// The factor line of the classic path, with the mark of a probable prime.
void FactorLine(bool show, const Part& part) {
    if (!show) return;
    std::string suffix = " ^ " + std::to_string(part.exponent);
    if (part.certainty == Certainty::Probable) suffix += " (probable prime)";
    NumberLine("", *ToMPInt(part.value), suffix);
}

// ---------------------------------------------------------------------------
// The classic engine.
// ---------------------------------------------------------------------------

// The proof of a probable prime above 2^64, within its budget (and the
// caller's deadline). The verdict as the proof gives it.
modern::Verdict Proof(const Nat& p, modern::Poll& poll, int threads) {
    modern::ProveOptions options;
    options.seconds = std::min(kProofSeconds, std::max(0.0, AbortDeadlineLeft()));
    options.threads = threads;
    options.seed = kSeed;
    return modern::Prove(p, poll, options);
}

// The classic methods on a composite piece: its first prime factor q and
// the exponent of q in it, or nothing after an abort.
std::optional<std::pair<Nat, int>> ClassicSplit(const Nat& v, FactorContext& context) {
    MPInt work(kWorkCapacity), start(kWorkCapacity);
    v.ToMP(work);
    start.SetSmall(32751);
    FactorList own;
    FactorN(work, start, false, own, context);
    if (MPAborted || own.NF < 1) return std::nullopt;
    return std::make_pair(Nat::FromMP(*own.Factors[1]), static_cast<int>(own.Powers[1]));
}

// ---------------------------------------------------------------------------
// Methods for a composite piece.
// ---------------------------------------------------------------------------

// floor(a^(1/k)) for a >= 1, k >= 2, by Newton's iteration from above.
Nat KthRoot(const Nat& a, unsigned k) {
    const std::size_t bits = a.BitLength();
    Nat x = Nat(1) << ((bits + k - 1) / k);
    const Nat kNat(k), kLess(k - 1);
    for (;;) {
        Nat y = (kLess * x + a / Nat::Pow(x, k - 1)) / kNat;
        if (y >= x) return x;
        x = std::move(y);
    }
}

// False when a residue test shows v is no k-th power: for a prime l with
// l = 1 (mod k) a k-th power is 0 or has v^((l-1)/k) = 1 (mod l).
bool MayBeKthPower(const Nat& v, unsigned k) {
    int tests = 0;
    for (std::uint64_t l = 2 * k + 1; tests < 4; l += 2 * k) {
        if (!modern::IsPrime64(l)) continue;
        ++tests;
        const std::uint64_t r = v.ModLimb(l);
        if (r != 0 && modern::PowMod64(r, (l - 1) / k, l) != 1) return false;
    }
    return true;
}

bool IsSmallPrime(unsigned k) {
    for (unsigned d = 2; d * d <= k; ++d)
        if (k % d == 0) return false;
    return k >= 2;
}

// v = r^k with k prime and as large as v allows a root above the table's
// primes; the root r and k, or nothing.
std::optional<std::pair<Nat, int>> PerfectPower(const Nat& v) {
    Nat root;
    if (Nat::IsSquare(v, &root)) return std::make_pair(root, 2);
    const std::size_t maxK = v.BitLength() / 15;  // every prime factor is above 2^15
    for (unsigned k = 3; k <= maxK; k += 2) {
        if (!IsSmallPrime(k) || !MayBeKthPower(v, k)) continue;
        root = KthRoot(v, k);
        if (Nat::Pow(root, k) == v) return std::make_pair(root, static_cast<int>(k));
    }
    return std::nullopt;
}

// The residues a square can have modulo 64, 63, 65 and 11.
struct SquareResidues {
    static constexpr std::uint64_t kModulus = 64ull * 63 * 65 * 11;
    bool mod64[64] = {}, mod63[63] = {}, mod65[65] = {}, mod11[11] = {};
    SquareResidues() {
        for (unsigned i = 0; i < 64; ++i) mod64[(i * i) % 64] = true;
        for (unsigned i = 0; i < 63; ++i) mod63[(i * i) % 63] = true;
        for (unsigned i = 0; i < 65; ++i) mod65[(i * i) % 65] = true;
        for (unsigned i = 0; i < 11; ++i) mod11[(i * i) % 11] = true;
    }
    bool MayBeSquare(std::uint64_t r) const {
        return mod64[r % 64] && mod63[r % 63] && mod65[r % 65] && mod11[r % 11];
    }
};

// A divisor of v found as x - y with x^2 - v = y^2, x just above sqrt(v).
std::optional<Nat> SquareSearch(const Nat& v, modern::Poll& poll, bool& stopped) {
    static const SquareResidues residues;
    constexpr std::uint64_t M = SquareResidues::kModulus;
    Nat x0;
    if (Nat::IsSquare(v, &x0)) return x0;
    x0 += Nat(1);
    const Nat r0 = x0 * x0 - v;
    std::uint64_t rm = r0.ModLimb(M), xm = x0.ModLimb(M);
    // A one-limb piece is rho's in a fraction of a millisecond.
    const std::uint64_t steps = v.FitsU64() ? 1u << 10 : kSquareSearchSteps;
    for (std::uint64_t i = 0; i < steps; ++i) {
        if ((i & 0x3fff) == 0 && i > 0) {
            if (poll.Check()) {
                stopped = true;
                return std::nullopt;
            }
            if (poll.ProgressWanted())
                poll.Progress("Square search: step " + std::to_string(i) + " of " +
                              std::to_string(steps));
        }
        if (residues.MayBeSquare(rm)) {
            const Nat x = x0 + Nat(i);
            Nat y;
            if (Nat::IsSquare(x * x - v, &y)) {
                Nat d = x - y;
                if (!d.IsOne() && d < v) return d;
            }
        }
        rm += 2 * xm + 1;  // below 3M
        if (rm >= M) rm -= M;
        if (rm >= M) rm -= M;
        if (++xm == M) xm = 0;
    }
    return std::nullopt;
}

std::optional<Nat> Rho(const Nat& v, modern::Poll& poll, bool& stopped) {
    modern::RhoOptions options;
    options.iterations = v.FitsU64() ? kRhoSteps64 : kRhoSteps;
    modern::RhoResult result = modern::PollardRho(v, options, poll);
    stopped = result.stopped;
    return result.factor;
}

int DecimalDigits(const Nat& v) { return static_cast<int>(v.ToDecimal().size()); }

// The largest factor, in digits, that ECM looks for before the quadratic
// sieve takes a piece of this size, chosen by expected time: a depth pays when
// the chance that the piece has a factor in its range (after rho, about
// ln(t / (t - 5)) for the step to t digits, of which the curves find about
// two thirds) times the sieve's time exceeds the step's cost. Measured on one
// thread, Zen 5: the steps to 15, 20, 25 and 30 digits cost about 0.1, 0.8,
// 15 and 40-140 s at 60-70 digits, the sieve about 0.25 s at 50 digits, 2 s at
// 60, 15 s at 70 and 100 s at 80; below 45 digits the sieve is quicker than
// any step.
int EcmDigitsBeforeSiqs(int digits) {
    if (digits < 45) return 0;
    if (digits < 65) return 15;
    if (digits < 80) return 20;
    if (digits < 92) return 25;
    return 30;
}

// ---------------------------------------------------------------------------
// The account of one factorisation.
// ---------------------------------------------------------------------------

class Account {
public:
    Account(const Settings& settings, modern::Poll& poll, FactorContext& context)
        : settings_(settings), poll_(poll), context_(context) {}

    void AddPrime(Part prime, bool showLine) {
        // Divide the prime out of every waiting piece.
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            Nat q, r;
            for (;;) {
                Nat::DivMod(it->value, prime.value, q, r);
                if (!r.IsZero()) break;
                it->value = q;
                prime.exponent += it->multiplicity;
            }
            it = it->value.IsOne() ? waiting_.erase(it) : it + 1;
        }
        if (showLine) FactorLine(settings_.showLines, prime);
        outcome_.parts.push_back(std::move(prime));
    }

    void AddWaiting(Nat value, int multiplicity) {
        if (value.IsOne()) return;
        waiting_.push_back({std::move(value), multiplicity});
    }

    // Works through the waiting pieces until none is left or the poll says stop.
    void Run() {
        while (!waiting_.empty()) {
            // The smallest piece first: the primes come out roughly ascending.
            auto smallest = std::min_element(
                waiting_.begin(), waiting_.end(),
                [](const Piece& a, const Piece& b) { return a.value < b.value; });
            Piece piece = std::move(*smallest);
            waiting_.erase(smallest);
            if (!Settle(piece)) {
                waiting_.push_back(std::move(piece));
                break;
            }
        }
        for (Piece& piece : left_) waiting_.push_back(std::move(piece));
        left_.clear();
        for (Piece& piece : waiting_) {
            Part left;
            left.value = std::move(piece.value);
            left.exponent = piece.multiplicity;
            left.certainty = Certainty::Composite;
            outcome_.parts.push_back(std::move(left));
            outcome_.complete = false;
        }
        waiting_.clear();
    }

    Outcome Take() { return std::move(outcome_); }

private:
    // Tests the piece and records it or splits it. False when stopped, with
    // the piece unchanged.
    bool Settle(Piece& piece) {
        if (MPAborted || poll_.Check()) return false;
        std::optional<modern::Verdict> verdict = modern::Bpsw(piece.value, poll_);
        if (!verdict || MPAborted) return false;
        if (verdict->IsPrime()) {
            Part prime;
            prime.value = piece.value;
            prime.exponent = piece.multiplicity;
            prime.certainty = verdict->certainty == modern::Certainty::Proven
                                  ? Certainty::Proven
                                  : Certainty::Probable;
            if (prime.certainty == Certainty::Proven) {
                prime.proof = std::string(verdict->how);
            } else if (settings_.prove) {
                // Stopped or out of budget, the proof leaves a probable prime:
                // it is recorded as one, never as a piece left unfactored.
                const modern::Verdict proof = Proof(prime.value, poll_, settings_.threads);
                if (proof.certainty == modern::Certainty::Composite) return Split(piece);
                if (proof.certainty == modern::Certainty::Proven) {
                    prime.certainty = Certainty::Proven;
                    prime.proof = std::string(proof.how);
                }
            }
            AddPrime(std::move(prime), true);
            return true;
        }
        return Split(piece);
    }

    void SplitBy(const Piece& piece, Nat divisor, const std::string& method, bool line = true) {
        if (line) EventLine(settings_.showLines, method + " found ", divisor);
        Nat cofactor = piece.value / divisor;
        AddWaiting(std::move(divisor), piece.multiplicity);
        AddWaiting(std::move(cofactor), piece.multiplicity);
    }

    bool Split(Piece& piece) {
        const Nat& v = piece.value;
        if (auto power = PerfectPower(v)) {
            if (settings_.showLines) {
                NumberLine("Perfect power found ", *ToMPInt(power->first),
                                        " ^ " + std::to_string(power->second));
            }
            AddWaiting(std::move(power->first), piece.multiplicity * power->second);
            return true;
        }
        if (settings_.ecm.b1 != 0) return EcmAlone(piece);
        bool stopped = false;
        if (auto d = SquareSearch(v, poll_, stopped)) {
            SplitBy(piece, std::move(*d), "Square search");
            return true;
        }
        if (stopped) return false;
        if (auto d = Rho(v, poll_, stopped)) {
            SplitBy(piece, std::move(*d), "Pollard rho");
            return true;
        }
        if (stopped || MPAborted) return false;
        const int digits = DecimalDigits(v);
        const bool sieve = digits >= kSiqsFewestDigits && digits <= kSiqsMostDigits;
        const int ecmDigits = sieve ? EcmDigitsBeforeSiqs(digits) : 40;
        modern::EcmOptions ecmOptions;
        ecmOptions.runner = settings_.curveRunner;
        modern::EcmResult ecm =
            modern::Ecm(v, modern::EcmSchedule(ecmDigits), settings_.threads, poll_, kSeed, ecmOptions);
        if (ecm.factor) {
            const std::string how = " (curve " + std::to_string(ecm.curve) +
                                    ", B1=" + std::to_string(ecm.b1) + ")";
            if (settings_.showLines)
                NumberLine("ECM found ", *ToMPInt(*ecm.factor), how);
            SplitBy(piece, std::move(*ecm.factor), "", false);
            return true;
        }
        if (ecm.stopped || MPAborted) return false;
        if (sieve) {
            if (auto d = modern::SiqsFactor(v, settings_.threads, poll_, kSeed)) {
                SplitBy(piece, std::move(*d), "SIQS");
                return true;
            }
            if (poll_.Check() || MPAborted) return false;
        }
        auto classic = ClassicSplit(v, context_);
        if (!classic) return false;
        EventLine(settings_.showLines, "Classic methods found ", classic->first);
        Part prime;
        prime.value = std::move(classic->first);
        prime.exponent = 0;  // the division below counts it
        prime.certainty = Certainty::Proven;
        prime.proof = prime.value.FitsU64() ? "BPSW below 2^64" : "N-1";
        AddWaiting(v, piece.multiplicity);
        AddPrime(std::move(prime), true);
        return true;
    }

    // The curves the settings ask for, alone; a piece they do not split is
    // set aside, unfactored. False when stopped.
    bool EcmAlone(Piece& piece) {
        const Settings::EcmAlone& asked = settings_.ecm;
        const std::uint64_t b2 = asked.b2 != 0 ? asked.b2 : modern::EcmDefaultB2(asked.b1);
        const modern::EcmPlan plan{{{0, asked.b1, b2, asked.curves}}};
        modern::EcmOptions options;
        options.runner = settings_.curveRunner;
        double seconds = 0;
        std::uint64_t curves = 0;
        if (asked.report) {
            options.on_curve = [&](const modern::EcmCurveReport& r) {
                asked.report(modern::EcmCurveLine(r));
                seconds += r.stage1_seconds + r.stage2_seconds;
                ++curves;
            };
        }
        modern::EcmResult ecm = modern::Ecm(piece.value, plan, settings_.threads, poll_, kSeed, options);
        if (asked.report && curves > 0)
            asked.report(modern::EcmExpectations(asked.b1, b2, seconds / static_cast<double>(curves)));
        if (ecm.factor) {
            if (settings_.showLines)
                NumberLine("ECM found ", *ToMPInt(*ecm.factor), " (curve " + std::to_string(ecm.curve) + ")");
            SplitBy(piece, std::move(*ecm.factor), "", false);
            return true;
        }
        if (ecm.stopped || MPAborted) return false;
        left_.push_back(std::move(piece));
        return true;
    }

    const Settings& settings_;
    modern::Poll& poll_;
    FactorContext& context_;
    std::vector<Piece> waiting_;
    std::vector<Piece> left_;   // set aside unfactored (ECM alone found nothing)
    Outcome outcome_;
};

// How a prime of the classic engine was proven: by trial division up to the
// square of the table's last prime, by the N-1 proof above.
std::string ClassicProofName(const MPInt& p) {
    return (p.len <= 2 && static_cast<double>(ToU64(p)) <= SqrMaxP) ? "trial division" : "N-1";
}

Outcome ClassicOnly(const MPInt& n, MPInt& start, FactorContext& context) {
    MPInt work(kWorkCapacity);
    work.SetTo(n);
    work.negative = false;
    FactorList list;
    FactorN(work, start, true, list, context);
    Outcome outcome;
    for (int i = 1; i <= list.NF; ++i) {
        Part prime;
        prime.value = Nat::FromMP(*list.Factors[i]);
        prime.exponent = list.Powers[i];
        prime.certainty = Certainty::Proven;
        prime.proof = ClassicProofName(*list.Factors[i]);
        outcome.parts.push_back(std::move(prime));
    }
    if (work.GreaterThanSmall(1)) {
        Part left;
        left.value = Nat::FromMP(work);
        left.certainty = Certainty::Composite;
        outcome.parts.push_back(std::move(left));
        outcome.complete = false;
    }
    return outcome;
}

void AddPrime64(Outcome& outcome, std::vector<std::pair<std::uint64_t, int>>& waiting,
                std::uint64_t p, int exponent, const char* how) {
    for (auto it = waiting.begin(); it != waiting.end();) {
        while (it->first % p == 0) {
            it->first /= p;
            exponent += it->second;
        }
        it = it->first == 1 ? waiting.erase(it) : it + 1;
    }
    Part prime;
    prime.value = Nat(p);
    prime.exponent = exponent;
    prime.certainty = Certainty::Proven;
    prime.proof = how;
    outcome.parts.push_back(std::move(prime));
}

}  // namespace

Outcome FactorizeSmall(std::uint64_t n) {
    Outcome outcome;
    std::vector<std::pair<std::uint64_t, int>> waiting;
    int i = 1;
    for (; i <= kPrimeCount; ++i) {
        const std::uint64_t p = static_cast<std::uint64_t>(Primes[i]);
        if (p * p > n) break;
        if (n % p != 0) continue;
        int exponent = 0;
        do {
            n /= p;
            ++exponent;
        } while (n % p == 0);
        AddPrime64(outcome, waiting, p, exponent, "trial division");
    }
    if (n == 1) return outcome;
    if (i <= kPrimeCount) {  // no prime up to sqrt(n) divides it
        AddPrime64(outcome, waiting, n, 1, "trial division");
        return outcome;
    }
    waiting.emplace_back(n, 1);
    while (!waiting.empty()) {
        auto smallest = std::min_element(waiting.begin(), waiting.end());
        const auto [m, multiplicity] = *smallest;
        waiting.erase(smallest);
        if (modern::IsPrime64(m)) {
            AddPrime64(outcome, waiting, m, multiplicity, "BPSW below 2^64");
            continue;
        }
        const std::uint64_t root = modern::IsqrtLimb(m);
        if (root * root == m) {
            waiting.emplace_back(root, 2 * multiplicity);
            continue;
        }
        const std::uint64_t d = modern::PollardRho64(m, kRhoSteps64);
        if (d == 0) {  // cannot happen within the budget; keep the account honest
            Part left;
            left.value = Nat(m);
            left.exponent = multiplicity;
            outcome.parts.push_back(std::move(left));
            outcome.complete = false;
            continue;
        }
        waiting.emplace_back(d, multiplicity);
        waiting.emplace_back(m / d, multiplicity);
    }
    return outcome;
}

Outcome Factorize(const MPInt& n, MPInt& start, const Settings& settings, modern::Poll& poll,
                  FactorContext& context) {
    if (MaxP == 0) FillPrimeTable();
    if (settings.classicOnly) return ClassicOnly(n, start, context);
    if (!settings.showLines && n.len <= 3) {
        const Nat value = Nat::FromMP(n);
        if (value.FitsU64()) return FactorizeSmall(value.Low64());
    }

    // The table division, as the classic engine does it, with its lines.
    MPInt work(kWorkCapacity), tableStart(kWorkCapacity);
    work.SetTo(n);
    work.negative = false;
    tableStart.SetSmall(2);
    FactorList list;
    {
        FactorState state(work, tableStart, true, list, context);
        list.NF = 0;
        (void)SmallFactors(state);  // the pieces below go on whatever it says
    }
    Account account(settings, poll, context);
    for (int i = 1; i <= list.NF; ++i) {
        Part prime;
        prime.value = Nat::FromMP(*list.Factors[i]);
        prime.exponent = list.Powers[i];
        prime.certainty = Certainty::Proven;
        prime.proof = "trial division";
        account.AddPrime(std::move(prime), false);
    }
    if (work.GreaterThanSmall(1)) {
        if (!MPAborted) context.Report.NoSmallFactors(work);
        account.AddWaiting(Nat::FromMP(work), 1);
    }
    account.Run();
    return account.Take();
}

bool EnginePoll::Check() {
    CheckDeadlineNow();
    CheckKeyboard();
    return MPAborted;
}

bool EnginePoll::ProgressWanted() const { return KeyHit; }

void EnginePoll::Progress(std::string_view what) {
    KeyHit = false;
    OutChannels[0]->Line(what);
    OutChannels[0]->Flush();
}

void FactorNModern(MPInt& N, MPInt& Start, FactorList& list, FactorContext& context) {
    EnginePoll poll;
    Settings settings;
    settings.showLines = true;
    Outcome outcome = Factorize(N, Start, settings, poll, context);
    list.NF = 0;
    Nat left(1);
    for (const Part& part : outcome.parts) {
        if (part.certainty == Certainty::Composite) {
            left *= Nat::Pow(part.value, static_cast<std::uint64_t>(part.exponent));
            continue;
        }
        if (list.NF >= MaxFactors) continue;
        MPInt value(kWorkCapacity);
        part.value.ToMP(value);
        auto stored = std::make_unique<MPInt>(value.len);
        stored->SetTo(value);
        ++list.NF;
        list.Factors[list.NF] = std::move(stored);
        list.Powers[list.NF] = part.exponent;
    }
    left.ToMP(N);
}

std::string PlainDecimal(const MPInt& x) {
    std::string text = std::to_string(x.digits[x.len - 1]);
    char group[8];
    for (int i = x.len - 2; i >= 0; --i) {
        std::snprintf(group, sizeof group, "%07u", static_cast<unsigned>(x.digits[i]));
        text += group;
    }
    return text;
}

}  // namespace pipeline
