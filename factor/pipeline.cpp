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
// The methods for a composite v stand in a table (kSplitMethods), cheapest
// first, each row with the sizes of piece it takes and the effort it gets
// for a piece; every method gives back the same result (a divisor, or a
// root and its exponent, whether it was stopped, what it spent), and the
// first row that finds a divisor wins:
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
//   - ECM: for a v of 20 to 100 digits, the curves that pay against the
//     sieve by expected time (modern::EcmPlanBeforeSiqs: the cheap B1 first,
//     so that a factor far below sqrt(v) is not left to the sieve), then the
//     quadratic sieve; above 100 digits the whole schedule, up to 40-digit
//     factors;
//   - the classic FactorN on the piece, which records its first prime.
//
// Proof. The probable-prime test is a proof below 2^64. Above, the cheapest
// proof first (N - 1 or N + 1 when trial division leaves enough, else ECPP,
// then the N - 1 / N + 1 search) runs within a budget that grows with the
// size (modern::ProofBudgetSeconds); when
// it does not finish (or the work is stopped meanwhile), the prime stays
// probable. A proof that shows the number composite sends it on to the
// methods.
//
// Events. What the pipeline has to say goes to the caller's Receiver as
// events: each piece whose test begins, each row of the table as it takes a
// piece on, each divisor found (with the row's name and its detail), each
// prime recorded (with its whole exponent, its certainty and its proof), and
// the methods' progress lines, which a poll of the pipeline's own between the
// methods and the caller's poll turns into events. The prompt's receiver,
// PromptLines, writes them as the lines it has always shown; the pipeline
// writes no line itself.
//
// Classic engine. The table division and the fallback are the classic
// routines, called through the engine's state. They print what they always
// print; on the command line the channels go nowhere. A caller with a
// ClassicGate (the library) has every classic routine and classic number
// between its Enter and Leave, and the pipeline reads MPAborted and the
// deadline only where no gate stands.
#include "factor/pipeline.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "arith/arith.h"
#include "arith/channels.h"
#include "factor/journal.h"
#include "factor/modern/bpsw.h"
#include "factor/modern/ecm.h"
#include "factor/modern/ecpp.h"
#include "factor/modern/ecm_params.h"
#include "factor/modern/siqs_pretest.h"
#include "factor/modern/montgomery.h"
#include "factor/modern/prove.h"
#include "factor/modern/rho.h"
#include "factor/modern/siqs.h"
#include "factor/modern/smooth.h"
#include "factor/primes.h"
#include "factor/report.h"
#include "factor/state.h"

namespace pipeline {

using modern::Nat;

namespace {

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

// Pieces up to this size whose test a stop cut short are tested before the
// outcome is written: BPSW takes a few milliseconds at most there.
constexpr std::size_t kTestAfterStopBits = 1024;

struct Piece {
    Nat value;
    int multiplicity;
    bool composite = false;  // BPSW or a proof has shown it composite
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

// The events to their receiver, the methods' progress lines among them: a
// poll that passes the questions on to the caller's and hands the lines to
// the receiver instead (to the caller's poll where there is none).
class EventPoll final : public modern::Poll {
public:
    EventPoll(modern::Poll& inner, Receiver* receiver, journal::Journal* journal)
        : inner_(inner), receiver_(receiver), journal_(journal) {}
    bool Check() override {
        if (journal_ != nullptr) journal_->Tick();
        return inner_.Check();
    }
    bool ProgressWanted() const override { return inner_.ProgressWanted(); }
    void Progress(std::string_view what) override {
        if (receiver_ == nullptr) {
            inner_.Progress(what);
            return;
        }
        Event event{EventKind::Progress};
        event.text = what;
        event.method = what.substr(0, std::min(what.find(':'), what.size()));
        receiver_->Receive(event);
    }

private:
    modern::Poll& inner_;
    Receiver* receiver_;
    journal::Journal* journal_;   // saves itself from the polls
};

Event PrimeEvent(const Part& prime, bool tableDivision) {
    Event event{EventKind::PrimeRecorded};
    event.value = &prime.value;
    event.exponent = prime.exponent;
    event.certainty = prime.certainty;
    event.proof = prime.proof;
    event.tableDivision = tableDivision;
    if (tableDivision) event.method = "Trial division";
    return event;
}

// ---------------------------------------------------------------------------
// The classic engine.
// ---------------------------------------------------------------------------

// The caller's gate held around a classic routine; nothing without a gate.
class ClassicSection {
public:
    explicit ClassicSection(ClassicGate* gate) : gate_(gate) {
        if (gate_ != nullptr) gate_->Enter();
    }
    ~ClassicSection() {
        if (gate_ != nullptr) gate_->Leave();
    }
    ClassicSection(const ClassicSection&) = delete;
    ClassicSection& operator=(const ClassicSection&) = delete;

private:
    ClassicGate* gate_;
};

// MPAborted, where the caller owns it; behind a gate a stop comes through the
// poll.
bool Aborted(const Settings& settings) { return settings.classicGate == nullptr && MPAborted; }

double SecondsLeft(const Settings& settings) {
    return settings.classicGate != nullptr ? settings.classicGate->SecondsLeft()
                                           : AbortDeadlineLeft();
}

// The proof of a probable prime above 2^64, within its budget (and the
// caller's deadline). The verdict as the proof gives it.
modern::Verdict Proof(const Nat& p, modern::Poll& poll, int threads, double secondsLeft,
                      modern::PrpBatchRunner* prpRunner = nullptr) {
    modern::ProveOptions options;
    options.prp_runner = prpRunner;
    options.seconds = std::min(modern::ProofBudgetSeconds(p), std::max(0.0, secondsLeft));
    options.threads = threads;
    options.seed = kSeed;
    options.bpsw_passed = true;
    return modern::ProveCheapestFirst(p, poll, options);
}

// The classic methods on a composite piece: its first prime factor q and
// the exponent of q in it, or nothing after an abort.
std::optional<std::pair<Nat, int>> ClassicSplit(const Nat& v, FactorContext& context,
                                                ClassicGate* gate) {
    ClassicSection section(gate);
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
std::optional<Nat> SquareSearch(const Nat& v, std::uint64_t steps, modern::Poll& poll, bool& stopped) {
    static const SquareResidues residues;
    constexpr std::uint64_t M = SquareResidues::kModulus;
    Nat x0;
    if (Nat::IsSquare(v, &x0)) return x0;
    x0 += Nat(1);
    const Nat r0 = x0 * x0 - v;
    std::uint64_t rm = r0.ModLimb(M), xm = x0.ModLimb(M);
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

std::optional<Nat> Rho(const Nat& v, std::uint64_t steps, modern::Poll& poll, bool& stopped) {
    modern::RhoOptions options;
    options.iterations = steps;
    modern::RhoResult result = modern::PollardRho(v, options, poll);
    stopped = result.stopped;
    return result.factor;
}

int DecimalDigits(const Nat& v) { return static_cast<int>(v.ToDecimal().size()); }

// ---------------------------------------------------------------------------
// The methods as a table.
// ---------------------------------------------------------------------------

// What a splitting method gives back, whichever it is.
struct SplitResult {
    // A divisor 1 < d < v; with an exponent k > 1 the piece is d^k.
    std::optional<Nat> divisor;
    int exponent = 1;
    bool divisorProven = false;  // d is a proven prime (the classic methods find one)
    bool stopped = false;        // the poll said stop, or the operator aborted
    std::string detail;          // after d in the event line: " ^ 3", " (curve 5, B1=2000)"
    std::uint64_t effort = 0;    // what the method had to spend: steps, or the digits of the curves' factors
};

// What a method uses besides the piece.
struct MethodTools {
    const Settings& settings;
    modern::Poll& poll;
    FactorContext& context;
};

// One row: the method, the sizes of piece it takes, and the effort it gets
// for a piece, matched to the time it is expected to take there.
struct SplitMethod {
    const char* name;  // the event line says "<name> found <d><detail>"
    int fewestDigits;
    int mostDigits;
    std::uint64_t (*effort)(const Nat& v, int digits);
    SplitResult (*run)(const Nat& v, std::uint64_t effort, MethodTools& tools);
};

std::uint64_t NoBudget(const Nat&, int) { return 0; }

// A one-limb piece is rho's in a fraction of a millisecond.
std::uint64_t SquareSearchSteps(const Nat& v, int) { return v.FitsU64() ? 1u << 10 : kSquareSearchSteps; }

std::uint64_t RhoSteps(const Nat& v, int) { return v.FitsU64() ? kRhoSteps64 : kRhoSteps; }

// The curves' plan: in the sieve's size band the curves that pay against the
// sieve by expected time (siqs_pretest.h); beyond it, the schedule to 40
// digits.
bool SieveTakes(int digits) { return digits >= kSiqsFewestDigits && digits <= kSiqsMostDigits; }

modern::EcmPlan EcmPlanFor(int digits) {
    return SieveTakes(digits) ? modern::EcmPlanBeforeSiqs(digits) : modern::EcmSchedule(40);
}

// The effort: the size of factor the plan's last step is meant for.
std::uint64_t EcmFactorDigits(const Nat&, int digits) {
    const modern::EcmPlan plan = EcmPlanFor(digits);
    return plan.steps.empty() ? 0 : static_cast<std::uint64_t>(plan.steps.back().digits);
}

SplitResult PerfectPowerSplit(const Nat& v, std::uint64_t, MethodTools&) {
    SplitResult result;
    if (auto power = PerfectPower(v)) {
        result.divisor = std::move(power->first);
        result.exponent = power->second;
        result.detail = " ^ " + std::to_string(power->second);
    }
    return result;
}

SplitResult SquareSearchSplit(const Nat& v, std::uint64_t steps, MethodTools& tools) {
    SplitResult result;
    result.effort = steps;
    result.divisor = SquareSearch(v, steps, tools.poll, result.stopped);
    return result;
}

SplitResult RhoSplit(const Nat& v, std::uint64_t steps, MethodTools& tools) {
    SplitResult result;
    result.effort = steps;
    result.divisor = Rho(v, steps, tools.poll, result.stopped);
    return result;
}

SplitResult EcmSplit(const Nat& v, std::uint64_t factorDigits, MethodTools& tools) {
    SplitResult result;
    result.effort = factorDigits;
    modern::EcmOptions options;
    options.runner = tools.settings.curveRunner;
    modern::EcmResult ecm = modern::Ecm(v, EcmPlanFor(DecimalDigits(v)), tools.settings.threads, tools.poll,
                                        kSeed, options);
    result.stopped = ecm.stopped;
    if (ecm.factor) {
        result.divisor = std::move(*ecm.factor);
        result.detail = " (curve " + std::to_string(ecm.curve) + ", B1=" + std::to_string(ecm.b1) + ")";
    }
    return result;
}

SplitResult SiqsSplit(const Nat& v, std::uint64_t, MethodTools& tools) {
    SplitResult result;
    modern::SiqsRun run;
    run.seed = kSeed;
    run.items = tools.settings.sieveRunner;
    if (tools.settings.journal != nullptr) {
        const journal::SieveStreams streams = tools.settings.journal->Sieve(v);
        run.resume = streams.resume;
        run.save = streams.save;
        run.stats = streams.stats;
    }
    result.divisor = modern::SiqsFactor(v, tools.settings.threads, tools.poll, run);
    if (!result.divisor) result.stopped = tools.poll.Check();
    return result;
}

// The last resort, for any piece: its first prime, proven. Nothing comes
// back only after an abort.
SplitResult ClassicSplitRow(const Nat& v, std::uint64_t, MethodTools& tools) {
    SplitResult result;
    auto classic = ClassicSplit(v, tools.context, tools.settings.classicGate);
    if (!classic) {
        result.stopped = true;
        return result;
    }
    result.divisor = std::move(classic->first);
    result.divisorProven = true;
    return result;
}

// Cheapest first; the first that finds a divisor wins.
constexpr int kAnySize = 1 << 30;
const SplitMethod kSplitMethods[] = {
    {"Perfect power", 1, kAnySize, NoBudget, PerfectPowerSplit},
    {"Square search", 1, kAnySize, SquareSearchSteps, SquareSearchSplit},
    {"Pollard rho", 1, kAnySize, RhoSteps, RhoSplit},
    {"ECM", 1, kAnySize, EcmFactorDigits, EcmSplit},
    {"SIQS", kSiqsFewestDigits, kSiqsMostDigits, NoBudget, SiqsSplit},
    {"Classic methods", 1, kAnySize, NoBudget, ClassicSplitRow},
};

// ---------------------------------------------------------------------------
// The account of one factorisation.
// ---------------------------------------------------------------------------

class Account {
public:
    Account(const Settings& settings, modern::Poll& poll, FactorContext& context,
            Receiver* receiver)
        : settings_(settings), receiver_(receiver), events_(poll, receiver, settings.journal), context_(context) {}

    // A prime of the value; `recorded`: the journal keeps it (a prime whose
    // test or proof a stop cut short is not kept: the run that resumes
    // finishes them).
    void AddPrime(Part prime, bool showLine, bool recorded = true) {
        if (recorded && settings_.journal != nullptr) settings_.journal->PrimeFound(prime);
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
        Emit(PrimeEvent(prime, !showLine));
        outcome_.parts.push_back(std::move(prime));
    }

    // A prime the journal holds, when it divides a waiting piece (the table
    // division may have taken it already).
    void AddKnownPrime(Part prime) {
        for (const Piece& piece : waiting_) {
            Nat q, r;
            Nat::DivMod(piece.value, prime.value, q, r);
            if (r.IsZero()) {
                AddPrime(std::move(prime), true);
                return;
            }
        }
    }

    void AddWaiting(Nat value, int multiplicity) {
        if (value.IsOne()) return;
        waiting_.push_back({std::move(value), multiplicity});
    }

    // A divisor found: by a row of the table, or by the table division.
    void Found(const Nat& divisor, std::string_view method, std::string_view detail = {},
               int exponent = 1) {
        Event event{EventKind::FactorFound};
        event.value = &divisor;
        event.method = method;
        event.detail = detail;
        event.exponent = exponent;
        event.tableDivision = method == "Trial division";
        Emit(event);
    }

    // Works through the waiting pieces until none is left, the poll says stop
    // or (firstSplit) the number is split.
    void Run() {
        while (!waiting_.empty()) {
            if (settings_.firstSplit && outcome_.parts.size() + waiting_.size() >= 2) break;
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
        // Pieces ECM alone left are known composite.
        for (Piece& piece : left_) {
            piece.composite = true;
            waiting_.push_back(std::move(piece));
        }
        left_.clear();
        TestWhatIsLeft();
    }

    Outcome Take() { return std::move(outcome_); }

private:
    void Emit(const Event& event) {
        if (receiver_ != nullptr) receiver_->Receive(event);
    }

    // After a stop: the small pieces not yet known composite are tested,
    // smallest first (a prime is divided out of the larger ones); the primes
    // are recorded as proven below 2^64, as probable above (no time is left
    // for a proof). Every other piece is recorded as what is known of it.
    void TestWhatIsLeft() {
        std::vector<Piece> left;
        while (!waiting_.empty()) {
            auto smallest = std::min_element(
                waiting_.begin(), waiting_.end(),
                [](const Piece& a, const Piece& b) { return a.value < b.value; });
            Piece piece = std::move(*smallest);
            waiting_.erase(smallest);
            if (!piece.composite && piece.value.BitLength() <= kTestAfterStopBits) {
                const modern::Verdict verdict = modern::Bpsw(piece.value);
                if (verdict.IsPrime()) {
                    Part prime;
                    prime.value = std::move(piece.value);
                    prime.exponent = piece.multiplicity;
                    prime.certainty = verdict.certainty == modern::Certainty::Proven ? Certainty::Proven
                                                                                      : Certainty::Probable;
                    if (prime.certainty == Certainty::Proven) prime.proof = std::string(verdict.how);
                    AddPrime(std::move(prime), true, false);
                    continue;
                }
                piece.composite = true;
            }
            left.push_back(std::move(piece));
        }
        for (Piece& piece : left) {
            Part part;
            part.value = std::move(piece.value);
            part.exponent = piece.multiplicity;
            part.certainty = piece.composite ? Certainty::Composite : Certainty::Untested;
            outcome_.parts.push_back(std::move(part));
            outcome_.complete = false;
        }
    }

    // A probable prime is kept in the journal only when its proof was not
    // cut short by a stop (the proof's budget is the only other end).
    bool Finished(const Part& prime) {
        return prime.certainty == Certainty::Proven || !(Aborted(settings_) || poll_.Check());
    }

    // Tests the piece and records it or splits it. False when stopped, with
    // the piece unchanged but for what the test has shown.
    bool Settle(Piece& piece) {
        if (Aborted(settings_) || poll_.Check()) return false;
        Event tested{EventKind::PieceTested};
        tested.value = &piece.value;
        Emit(tested);
        if (piece.composite) return Split(piece);
        std::optional<modern::Verdict> verdict = modern::Bpsw(piece.value, poll_);
        if (!verdict || Aborted(settings_)) return false;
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
                const modern::Verdict proof = Proof(prime.value, poll_, settings_.threads, SecondsLeft(settings_), settings_.prpRunner);
                if (proof.certainty == modern::Certainty::Composite) {
                    piece.composite = true;
                    return Split(piece);
                }
                if (proof.certainty == modern::Certainty::Proven) {
                    prime.certainty = Certainty::Proven;
                    prime.proof = std::string(proof.how);
                }
            }
            const bool recorded = Finished(prime);
            AddPrime(std::move(prime), true, recorded);
            return true;
        }
        piece.composite = true;
        return Split(piece);
    }

    // The rows of the table in turn, for the piece's size, until one splits it.
    bool Split(Piece& piece) {
        const Nat& v = piece.value;
        const int digits = DecimalDigits(v);
        MethodTools tools{settings_, poll_, context_};
        for (const SplitMethod& method : kSplitMethods) {
            if (digits < method.fewestDigits || digits > method.mostDigits) continue;
            // ECM alone with the user's bounds comes right after the perfect-power test.
            if (settings_.ecm.b1 != 0 && method.run != PerfectPowerSplit) return EcmAlone(piece);
            Event started{EventKind::MethodStarted};
            started.value = &v;
            started.method = method.name;
            Emit(started);
            SplitResult result = method.run(v, method.effort(v, digits), tools);
            if (result.divisor) {
                Record(piece, method, std::move(result));
                return true;
            }
            if (result.stopped || Aborted(settings_)) return false;
        }
        return false;
    }

    // The pieces a split leaves: d^k for a perfect power, d and v/d for a
    // divisor, the proven prime d divided out of v for the classic methods.
    void Record(const Piece& piece, const SplitMethod& method, SplitResult result) {
        Nat& d = *result.divisor;
        Found(d, method.name, result.detail, std::max(result.exponent, 1));
        if (result.exponent > 1) {
            AddWaiting(std::move(d), piece.multiplicity * result.exponent);
            return;
        }
        if (result.divisorProven) {
            Part prime;
            prime.value = std::move(d);
            prime.exponent = 0;  // the division below counts it
            prime.certainty = Certainty::Proven;
            prime.proof = prime.value.FitsU64() ? "BPSW below 2^64" : "N-1";
            AddWaiting(piece.value, piece.multiplicity);
            AddPrime(std::move(prime), true);
            return;
        }
        Nat cofactor = piece.value / d;
        AddWaiting(std::move(d), piece.multiplicity);
        AddWaiting(std::move(cofactor), piece.multiplicity);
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
            Found(*ecm.factor, "ECM", " (curve " + std::to_string(ecm.curve) + ")");
            Nat cofactor = piece.value / *ecm.factor;
            AddWaiting(std::move(*ecm.factor), piece.multiplicity);
            AddWaiting(std::move(cofactor), piece.multiplicity);
            return true;
        }
        if (ecm.stopped || Aborted(settings_)) return false;
        left_.push_back(std::move(piece));
        return true;
    }

    const Settings& settings_;
    Receiver* receiver_;
    EventPoll events_;
    modern::Poll& poll_ = events_;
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

// The cofactor the classic methods left (at the deadline, or beyond the
// size their test takes), marked as what BPSW says of it where that is
// quick: a prime the classic proof did not reach within the time is a
// probable prime, not a composite.
Part ClassicCofactor(Nat value, Outcome& outcome) {
    Part left;
    left.certainty = Certainty::Untested;
    if (value.BitLength() <= kTestAfterStopBits) {
        const modern::Verdict verdict = modern::Bpsw(value);
        if (verdict.certainty == modern::Certainty::Proven) {
            left.certainty = Certainty::Proven;
            left.proof = std::string(verdict.how);
        } else {
            left.certainty = verdict.IsPrime() ? Certainty::Probable : Certainty::Composite;
        }
    }
    if (LeftUnfactored(left.certainty)) outcome.complete = false;
    left.value = std::move(value);
    return left;
}

Outcome ClassicOnly(const MPInt& n, MPInt& start, FactorContext& context) {
    MPInt work(kWorkCapacity);
    work.SetTo(n);
    work.negative = false;
    FactorList list;
    list.Limit = 0;  // every prime, however many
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
    if (work.GreaterThanSmall(1)) outcome.parts.push_back(ClassicCofactor(Nat::FromMP(work), outcome));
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
    if (MaxP == 0) {  // the library fills the table before its first job
        ClassicSection section(settings.classicGate);
        FillPrimeTable();
    }
    if (settings.classicOnly) {
        ClassicSection section(settings.classicGate);
        return ClassicOnly(n, start, context);
    }
    if (!settings.showLines && n.len <= 3) {
        const Nat value = Nat::FromMP(n);
        if (value.FitsU64()) return FactorizeSmall(value.Low64());
    }

    if (settings.journal != nullptr) settings.journal->Value(Nat::FromMP(n));
    PromptLines promptLines;
    Receiver* receiver = settings.receiver;
    if (receiver == nullptr && settings.showLines) receiver = &promptLines;
    Account account(settings, poll, context, receiver);
    {
        // The table division, as the classic engine does it, with its lines.
        ClassicSection section(settings.classicGate);
        MPInt work(kWorkCapacity), tableStart(kWorkCapacity);
        work.SetTo(n);
        work.negative = false;
        tableStart.SetSmall(2);
        FactorList list;
        list.Limit = 0;  // every prime of the table, however many
        {
            FactorState state(work, tableStart, true, list, context);
            list.NF = 0;
            (void)SmallFactors(state);  // the pieces below go on whatever it says
        }
        for (int i = 1; i <= list.NF; ++i) {
            Part prime;
            prime.value = Nat::FromMP(*list.Factors[i]);
            prime.exponent = list.Powers[i];
            prime.certainty = Certainty::Proven;
            prime.proof = "trial division";
            account.Found(prime.value, "Trial division");
            account.AddPrime(std::move(prime), false);
        }
        if (work.GreaterThanSmall(1)) {
            if (!MPAborted) context.Report.NoSmallFactors(work);
            account.AddWaiting(Nat::FromMP(work), 1);
            // The primes above the table to 10^6 (more for the longest), all at once.
            const Nat rest = Nat::FromMP(work);
            for (std::uint64_t p : modern::PrimeDivisors(rest, static_cast<std::uint64_t>(MaxP),
                                                         modern::SmoothBoundFor(rest.BitLength()))) {
                Part prime;
                prime.value = Nat(p);
                prime.exponent = 0;   // AddPrime counts it out of the waiting piece
                prime.certainty = Certainty::Proven;
                prime.proof = "trial division";
                account.Found(prime.value, "Trial division");
                account.AddPrime(std::move(prime), true);
            }
        }
    }
    if (settings.journal != nullptr) {
        // The primes a stopped run of this value found, divided out as if
        // just found (their exponents counted by the division).
        if (!settings.firstSplit)
            for (Part& prime : settings.journal->KnownPrimes()) account.AddKnownPrime(std::move(prime));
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
    Event event{EventKind::Progress};
    event.text = what;
    PromptLines().Receive(event);
}

const char* EventName(EventKind kind) {
    switch (kind) {
        case EventKind::PieceTested: return "piece tested";
        case EventKind::MethodStarted: return "method started";
        case EventKind::FactorFound: return "factor found";
        case EventKind::PrimeRecorded: return "prime recorded";
        case EventKind::Progress: return "progress";
    }
    return "unknown";
}

void PromptLines::Receive(const Event& event) {
    switch (event.kind) {
        case EventKind::FactorFound:
            if (!event.tableDivision)
                NumberLine(std::string(event.method) + " found ", *ToMPInt(*event.value), event.detail);
            return;
        case EventKind::PrimeRecorded: {
            if (event.tableDivision) return;
            std::string suffix = " ^ " + std::to_string(event.exponent);
            if (event.certainty == Certainty::Probable) suffix += " (probable prime)";
            // Above 2^64 a proven prime says how (below, the test itself is the proof).
            if (event.certainty == Certainty::Proven && !event.value->FitsU64())
                suffix += " (proven: " + std::string(event.proof) + ")";
            NumberLine("", *ToMPInt(*event.value), suffix);
            return;
        }
        case EventKind::Progress:
            // A key asked for it (EnginePoll): the screen's line alone.
            KeyHit = false;
            OutChannels[0]->Line(event.text);
            OutChannels[0]->Flush();
            return;
        case EventKind::PieceTested:
        case EventKind::MethodStarted: return;
    }
}

void FindPrimeModern(MPInt& N, MPInt& Start, FactorList& list, FactorContext& context) {
    if (MaxP == 0) FillPrimeTable();
    ClearFactors(list);
    list.Limit = 0;
    FactorState s(N, Start, true, list, context);
    if (!Start.GreaterThanSmall(32750)) {
        (void)SmallFactors(s);  // with Report set it stops at the first prime
        Start.SetSmall(32751);
        if (list.NF > 0) {
            // A candidate the table divides: prime only when it is that prime.
            const bool prime = list.NF == 1 && list.Powers[1] == 1 && N.EqualsSmall(1);
            context.Report.FindPrimeAnswer(prime);
            if (prime) context.FindPrime = false;
            return;
        }
        if (MPAborted) return;
        context.Report.NoSmallFactors(N);
    }
    if (MPAborted || !N.GreaterThanSmall(1)) return;
    const Nat candidate = Nat::FromMP(N);
    EnginePoll poll;
    const std::optional<modern::Verdict> verdict = modern::Bpsw(candidate, poll);
    // A composite is left as the classic search leaves it: the cycle shows
    // it as the cofactor and steps on.
    if (!verdict || MPAborted || !verdict->IsPrime()) return;
    Part prime;
    prime.value = candidate;
    prime.certainty = Certainty::Probable;
    if (verdict->certainty == modern::Certainty::Proven) {
        prime.certainty = Certainty::Proven;
        prime.proof = std::string(verdict->how);
    } else {
        const modern::Verdict proof = Proof(candidate, poll, 0, AbortDeadlineLeft());
        if (proof.certainty == modern::Certainty::Composite || MPAborted) return;
        if (proof.certainty == modern::Certainty::Proven) {
            prime.certainty = Certainty::Proven;
            prime.proof = std::string(proof.how);
        }
    }
    if (prime.certainty == Certainty::Proven) context.Report.LargeFactorPrime(N);
    PromptLines().Receive(PrimeEvent(prime, false));
    list.Add(N, 1);
    N.SetSmall(1);
    context.FindPrime = false;
}

std::string PlainDecimal(const MPInt& x) { return modern::ClassicPlainDecimal(x); }

}  // namespace pipeline
