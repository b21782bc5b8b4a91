// The modern factoring pipeline, beside the classic FactorN.
//
// Table division as the classic engine does it, then every cofactor in turn:
// the probable-prime test, and for a composite a short search for two close
// factors, a perfect-power test, Pollard-Brent rho within a budget, and the
// classic methods as the last resort. Every factor found is itself tested and
// split further; a prime is divided out of every piece still waiting, so it
// comes out once with its whole exponent.
//
// A prime is called proven only where a proof ran: trial division, the
// probable-prime test below 2^64 (where it has no exceptions), or the N-1
// proof within its budget. Anything else that passed the test is a probable
// prime, and is said to be one.
//
// The work stops when the poll says so (ESC at the prompt, a deadline on the
// command line); what is left is handed back as unfactored pieces, and the
// pieces times the primes always give the number back. Before that, every
// small piece whose test the stop cut short is tested (BPSW takes
// milliseconds there), so each part is marked as what is known of it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "arith/number.h"
#include "factor/factor.h"
#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"

namespace modern {
class CurveBlockRunner;
class SieveItemRunner;
class PrpBatchRunner;
}
namespace journal {
class Journal;
}

namespace pipeline {

// How the pipeline reaches the arithmetic's process-wide state (MPAborted,
// the deadline of SetAbortDeadline, the output channels, the shared modulus,
// the memory budget of the classic numbers), which the classic routines use:
// the table division, the classic methods and --classic. Without a gate the
// pipeline reads and changes that state directly, for a caller that runs one
// factorisation at a time (the prompt, the command line). With one, every
// classic routine and every classic number lives between Enter and Leave (the
// library holds a process-wide lock there and sets the state for its job),
// and outside them the pipeline reads no process-wide flag: a stop comes
// through the poll alone, and the proof's time limit from SecondsLeft.
class ClassicGate {
public:
    virtual ~ClassicGate() = default;
    virtual void Enter() = 0;
    virtual void Leave() = 0;
    // Seconds until the caller's deadline, +infinity without one.
    virtual double SecondsLeft() const = 0;
};

// What is known of a part: a proven prime, a probable prime (it passed BPSW,
// no proof finished), a composite left unfactored, or a part whose primality
// test did not finish (the work was stopped first), of which nothing is
// known.
enum class Certainty { Proven, Probable, Composite, Untested };

// Composite and untested parts are the pieces left unfactored.
inline bool LeftUnfactored(Certainty certainty) {
    return certainty == Certainty::Composite || certainty == Certainty::Untested;
}

// One entry of a factorisation: a prime (proven or probable) or a piece left
// unfactored (Composite or Untested), with its exponent.
struct Part {
    modern::Nat value;
    int exponent = 1;
    Certainty certainty = Certainty::Composite;
    std::string proof;  // how a proven prime was proven; empty otherwise
};

// What the pipeline has to say, as events (beside the classic report's
// lines: the table division and the classic methods still speak through the
// context's EngineReport). One stream for every front end: the prompt writes
// them as its lines (PromptLines), the command line turns them into -v, --one
// and its progress line, the library into its callback's events.
enum class EventKind {
    PieceTested,    // value: a piece whose test begins
    MethodStarted,  // value: the piece; method: the table's row that takes it on
    FactorFound,    // value: the divisor; method, detail (" ^ 3", " (curve 5, B1=2000)"), exponent
    PrimeRecorded,  // value: the prime; exponent, certainty, proof
    Progress        // text: a method's line ("ECM: curve 37 of 90, B1=11000"); method: its name
};

// "piece tested", "method started", "factor found", "prime recorded",
// "progress".
const char* EventName(EventKind kind);

struct Event {
    explicit Event(EventKind what) : kind(what) {}
    EventKind kind;
    const modern::Nat* value = nullptr;  // null for Progress
    std::string_view method;             // "Pollard rho"; "Trial division" for the table's primes
    std::string_view detail;
    // FactorFound: k for the root of a perfect power r^k, else 1.
    // PrimeRecorded: the prime's whole exponent.
    int exponent = 1;
    Certainty certainty = Certainty::Proven;
    std::string_view proof;
    std::string_view text;
    // FactorFound, PrimeRecorded: the table division's prime, whose line the
    // classic report has written already.
    bool tableDivision = false;
};

// Receives the events on the thread that called Factorize.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual void Receive(const Event& event) = 0;
};

// The prompt's receiver: its lines under X on every output channel, as they
// have always looked: "Pollard rho found 1937,07721", the factor line
// "1937,07721 ^ 1" (with " (probable prime)" for one), and a method's
// progress line on the screen alone once a key asked for it.
class PromptLines final : public Receiver {
public:
    void Receive(const Event& event) override;
};

struct Settings {
    bool classicOnly = false;  // the classic FactorN alone
    bool prove = true;         // try to prove probable primes above 2^64
    int threads = 0;           // workers for the methods that use a pool; 0: the hardware's count
    // The prompt's way: numbers below 2^64 go through the table division and
    // the methods too (for their lines), and without a receiver of its own
    // the events are written by PromptLines.
    bool showLines = false;
    // Where the events go (see Receiver). Without one (and without
    // showLines) the methods' progress lines go to the poll.
    Receiver* receiver = nullptr;
    // Stop once the number is split into two parts or more (a factor found;
    // the table division counts as one step): the pieces still waiting are
    // handed back, tested as after a stop. The command line's --one, the
    // library's one_factor. Below 2^64 the whole factorisation comes back
    // anyway.
    bool firstSplit = false;
    // See ClassicGate; null for the prompt and the command line.
    ClassicGate* classicGate = nullptr;
    // ECM alone with chosen bounds (--b1, --b2, --curves): when b1 > 0, each
    // composite piece past the perfect-power test gets exactly `curves`
    // curves of B1 = b1 and B2 = b2 (0: the default B2 for b1) and no other
    // method; a piece they do not split is left unfactored. `report`, when
    // set, hears one line per curve (its stage times and B2) and the
    // expected curves and time for 25- to 60-digit factors at these bounds.
    struct EcmAlone {
        std::uint64_t b1 = 0;
        std::uint64_t b2 = 0;
        std::uint64_t curves = 1;
        std::function<void(const std::string&)> report;
    } ecm;
    // Where ECM's curves run (other processes, through --mpi): null, here
    // on `threads` threads.
    modern::CurveBlockRunner* curveRunner = nullptr;
    // Where the sieve's items may run besides (other processes, --mpi).
    modern::SieveItemRunner* sieveRunner = nullptr;
    // Where the ECPP down-run's strong tests may run besides (--mpi).
    modern::PrpBatchRunner* prpRunner = nullptr;
    // The record of a long job (factor/journal.h, --save and --resume): the
    // primes it holds for the value are divided out first (not with
    // firstSplit), each prime found is told to it, the sieve reads and
    // writes its relations there, and the work's polls let it save itself.
    // ECM's blocks reach it through curveRunner, which its owner sets.
    journal::Journal* journal = nullptr;
};

struct Outcome {
    std::vector<Part> parts;  // in the order found
    bool complete = true;     // no unfactored piece (composite or untested) is left
};

// Factors |n| > 1. `start` is the classic methods' start divisor, `context`
// theirs (its report says the table division's lines). The poll is asked
// every few milliseconds; when it says stop, the rest is returned
// unfactored.
Outcome Factorize(const MPInt& n, MPInt& start, const Settings& settings, modern::Poll& poll,
                  FactorContext& context);

// The same for a number below 2^64, with machine words only: trial division
// by the table's primes, the test (a proof at this size) and rho. It keeps no
// state and prints nothing, so several threads may run it at once (once the
// prime table is filled).
Outcome FactorizeSmall(std::uint64_t n);

// The poll of the program's own loops: the keyboard (a key asks for a
// progress line on the screen, ESC for the interrupt dialogue) and any
// deadline set with SetAbortDeadline. It says stop once MPAborted is raised.
class EnginePoll final : public modern::Poll {
public:
    bool Check() override;
    bool ProgressWanted() const override;
    void Progress(std::string_view what) override;
};

// The search for a prime under X, for one candidate N of the dialogue's
// cycle (context.FindPrime set): the table division with the classic
// search's lines ("N is prime", "N is not prime", "... has no small
// factors"), then BPSW; a candidate that passes is proven by the modern
// proofs within their budget ("Large factor N is prime") and ends the
// search (context.FindPrime cleared), recorded in the list, as a probable
// prime when no proof finished. A composite is left in N, as the classic
// search leaves it.
void FindPrimeModern(MPInt& N, MPInt& Start, FactorList& list, FactorContext& context);

// The plain decimal figures of |x| (no grouping).
std::string PlainDecimal(const MPInt& x);

}  // namespace pipeline
