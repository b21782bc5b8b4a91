// The pipeline with a ClassicGate, as the library calls it: every classic
// routine between Enter and Leave, never two at once; outside them the
// process-wide MPAborted and deadline are not read (another job's classic
// part may have raised them), the proof's time comes from the gate; and the
// first-split mode stops once a factor is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <memory>
#include <string>

#include "arith/arith.h"
#include "factor/modern/poll.h"
#include "factor/pipeline.h"
#include "factor/report.h"
#include "tests/support/engine_fixture.h"

namespace {

using pipeline::Certainty;
using pipeline::Outcome;

// Records the sections. On Leave it raises MPAborted and a past deadline, as
// a classic part of another job might leave them while this job's modern
// methods run; Enter clears them, as the library's gate does.
class RecordingGate final : public pipeline::ClassicGate {
public:
    void Enter() override {
        ++entered;
        ++depth;
        EXPECT_EQ(depth, 1) << "a classic section inside another";
        MPAborted = false;
        ClearAbortDeadline();
    }
    void Leave() override {
        --depth;
        if (spoilOutside) {
            MPAborted = true;
            SetAbortDeadline(-1.0);
        }
    }
    double SecondsLeft() const override {
        ++asked;
        return secondsLeft;
    }

    int entered = 0;
    int depth = 0;
    bool spoilOutside = true;
    mutable int asked = 0;
    double secondsLeft = std::numeric_limits<double>::infinity();
};

class PipelineGate : public vtest::EngineTest {
protected:
    void TearDown() override {
        MPAborted = false;
        ClearAbortDeadline();
        vtest::CaptureTest::TearDown();
    }

    Outcome Factor(const char* decimal, pipeline::Settings settings) {
        settings.classicGate = &gate;
        auto n = std::make_unique<MPInt>(kWorkCapacity);
        auto start = std::make_unique<MPInt>(kWorkCapacity);
        std::int16_t used = 0;
        n->ReadDecimal(decimal, used);
        start->SetSmall(2);
        modern::NoPoll poll;
        Outcome outcome = pipeline::Factorize(*n, *start, settings, poll, context);
        EXPECT_EQ(gate.depth, 0) << "a section left open";
        return outcome;
    }

    // "p^e" for each part, ascending: '!' proven, '?' probable, "[left]" unfactored.
    static std::string Written(Outcome outcome) {
        std::sort(outcome.parts.begin(), outcome.parts.end(),
                  [](const pipeline::Part& a, const pipeline::Part& b) { return a.value < b.value; });
        std::string text;
        for (const pipeline::Part& part : outcome.parts) {
            if (!text.empty()) text += ' ';
            text += part.value.ToDecimal() + "^" + std::to_string(part.exponent);
            text += part.certainty == Certainty::Proven     ? "!"
                    : part.certainty == Certainty::Probable ? "?"
                                                            : "[left]";
        }
        return text;
    }

    EngineReport silent;
    FactorContext context{silent};
    RecordingGate gate;
};

// 2^70's next prime times a 16-digit prime: rho or ECM must split it, and the
// larger factor is above 2^64, so its proof runs too.
constexpr const char* kTwoPrimes = "1180591620717454985338966544218227613";

TEST_F(PipelineGate, AnAbortRaisedOutsideTheGateDoesNotStopTheWork) {
    pipeline::Settings settings;
    const Outcome outcome = Factor(kTwoPrimes, settings);
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(Written(outcome), "1000000000000037^1! 1180591620717411303449^1!");
    EXPECT_GE(gate.entered, 1) << "the table division ran outside the gate";
}

TEST_F(PipelineGate, TheProofTakesItsTimeFromTheGate) {
    SetAbortDeadline(1000.0);  // a deadline of the process, not this caller's
    pipeline::Settings settings;
    EXPECT_EQ(Written(Factor("1180591620717411303449", settings)), "1180591620717411303449^1!");
    EXPECT_EQ(gate.asked, 1) << "the proof of the one prime above 2^64 asked the gate for its time";
}

TEST_F(PipelineGate, TheClassicMethodsRunInsideTheGate) {
    pipeline::Settings settings;
    settings.classicOnly = true;
    const Outcome outcome = Factor("147573952589676412927", settings);
    EXPECT_EQ(Written(outcome), "193707721^1! 761838257287^1!");
    EXPECT_EQ(gate.entered, 1);
}

struct SplitCase {
    const char* value;
    const char* parts;
    bool complete;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.value; }

class FirstSplit : public PipelineGate, public testing::WithParamInterface<SplitCase> {};

TEST_P(FirstSplit, StopsOnceAFactorIsFound) {
    pipeline::Settings settings;
    settings.firstSplit = true;
    const Outcome outcome = Factor(GetParam().value, settings);
    EXPECT_EQ(Written(outcome), GetParam().parts);
    EXPECT_EQ(outcome.complete, GetParam().complete);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstSplit,
    testing::Values(
        // A factor from the table: the cofactor is left untested.
        SplitCase{"3541774862152364956016899632654682839", "3^1! 1180591620717454985338966544218227613^1[left]", false},
        // Split by a method: the work stops there, and the two small pieces
        // are tested before the outcome is handed back (no time for a proof).
        SplitCase{kTwoPrimes, "1000000000000037^1! 1180591620717411303449^1?", true},
        // A prime is no split: it is recorded as always.
        SplitCase{"1180591620717411303449", "1180591620717411303449^1!", true},
        // Below 2^64 the whole factorisation comes.
        SplitCase{"32768098304000", "2^18! 5^3! 1000003^1!", true}));

}  // namespace
