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
// pieces times the primes always give the number back.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "arith/number.h"
#include "factor/factor.h"
#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"

namespace modern {
class CurveBlockRunner;
}

namespace pipeline {

enum class Certainty { Proven, Probable, Composite };

// One entry of a factorisation: a prime (proven or probable) or a piece left
// unfactored (Composite), with its exponent.
struct Part {
    modern::Nat value;
    int exponent = 1;
    Certainty certainty = Certainty::Composite;
    std::string proof;  // how a proven prime was proven; empty otherwise
};

struct Settings {
    bool classicOnly = false;  // the classic FactorN alone
    bool prove = true;         // try to prove probable primes above 2^64
    int threads = 0;           // workers for the methods that use a pool; 0: the hardware's count
    // Lines for the prompt: a factor line per prime as it is found and one
    // line per event of the modern methods ("Pollard rho found 193707721").
    bool showLines = false;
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
};

struct Outcome {
    std::vector<Part> parts;  // in the order found
    bool complete = true;     // no unfactored piece is left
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

// The modern counterpart of FactorN for the dialogue's cycle: factors N with
// the lines of the prompt, records every prime in the list in the order
// found, and leaves in N the product of what is left unfactored (1 when the
// work is complete), so that the cycle's product check holds either way.
void FactorNModern(MPInt& N, MPInt& Start, FactorList& list, FactorContext& context);

// The plain decimal figures of |x| (no grouping).
std::string PlainDecimal(const MPInt& x);

}  // namespace pipeline
