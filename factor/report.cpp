// The dialogue's report of the engine: the wording of every engine line.
//
// Lines go to every channel, each whole line to one channel before the next,
// except the progress lines of continued division: those are for the operator
// who pressed a key, so they go to the screen, flushed at once, and into the
// echo file only when the checkpoint that shows them ends the stretch.
// Numbers in progress lines are brief (WriteBrief with limit 40).
#include "factor/report.h"

#include <string>

#include "arith/arith.h"

namespace {

constexpr std::int32_t kBriefLimit = 40;

const char* TrueFalse(bool b) { return b ? "True" : "False"; }

}  // namespace

void ChannelReport::Trace(std::string_view label) { WriteTimingLine(label); }

void ChannelReport::CallTrace(const MPInt& N, const MPInt& start) {
    ForEveryChannel([&](platform::Channel& c) {
        c.Write("N= ");
        N.WriteDecimal(c);
        c.Write(" Start= ");
        start.WriteDecimalLn(c);
    });
}

void ChannelReport::RecordTrace(bool report, int nf, std::int32_t po, const MPInt& factor) {
    ForEveryChannel([&](platform::Channel& c) {
        c.Write(std::string("Report=") + TrueFalse(report) + " NF=" + std::to_string(nf) +
                " Po=" + std::to_string(po) + " Factor=");
        factor.WriteDecimalLn(c);
    });
}

void ChannelReport::FactorLine(const MPInt& factor, std::int32_t po) {
    NumberLineEvery("", factor, " ^ " + std::to_string(po));
}

void ChannelReport::FindPrimeAnswer(bool prime) {
    LineEvery(prime ? "N is prime" : "N is not prime");
}

void ChannelReport::NoSmallFactors(const MPInt& N) {
    NumberLineEvery("", N, " has no small factors");
}

void ChannelReport::SearchTooLarge(int digitLimit) {
    LineEvery("Too large to search for a prime: the primality test takes at most " +
              std::to_string(digitLimit) + " digits");
}

void ChannelReport::CofactorTooLarge(int digitLimit) {
    LineEvery("Cofactor too large for the primality test (over " + std::to_string(digitLimit) +
              " digits): no method can finish it");
}

void ChannelReport::PowerModAsked(long base, const MPInt& E, const MPInt& M) {
    ForEveryChannel([&](platform::Channel& c) {
        c.Write(std::to_string(base) + " ^ ");
        E.WriteDecimal(c);
        c.Write(" mod ");
        M.WriteDecimal(c);
        c.Write(" = ");
    });
}

void ChannelReport::PowerModResult(const MPInt& R) {
    ForEveryChannel([&](platform::Channel& c) { R.WriteDecimalLn(c); });
}

void ChannelReport::LargeFactorPrime(const MPInt& N) {
    NumberLineEvery("Large factor ", N, " is prime");
}

void ChannelReport::LargeFactorComposite() { LineEvery("Large factor is not prime"); }

void ChannelReport::MoreDivStarts() {
    LineEvery("");
    LineEvery("Try the division method some more");
}

void ChannelReport::DivisionProgress(const MPInt& N, const MPInt& divisor, DivisionMethod method,
                                     bool stretchEnds) {
    const char* name = method == DivisionMethod::MoreDiv ? "  MoreDiv" : "  MethodX";
    auto write = [&](platform::Channel& c) {
        N.WriteBrief(c, kBriefLimit);
        c.Write(" / ");
        divisor.WriteDecimal(c);
        c.Write(name);
        c.EndLine();
    };
    if (OutChannels[0] == nullptr) return;
    write(*OutChannels[0]);
    OutChannels[0]->Flush();  // the operator asked for it: show it now
    if (stretchEnds && OutLast > 0 && OutChannels[1] != nullptr) write(*OutChannels[1]);
}

void ChannelReport::HardNut(const MPInt& subject) {
    LineEvery("");
    NumberLineEvery("", subject, " is a hard nut to crack");
}

void ChannelReport::SieveMatch(int I, int J, bool match) {
    LineEvery("I=" + std::to_string(I) + " J=" + std::to_string(J) + " MATCH=" + TrueFalse(match));
}

void ChannelReport::SieveModulusDone() { LineEvery(""); }

void ChannelReport::SieveRoot(const MPInt& root, const MPInt& rem) {
    ForEveryChannel([&](platform::Channel& c) {
        c.Write("Sqrt=");
        root.WriteDecimal(c);
        c.Write(" Rem=");
        rem.WriteDecimalLn(c);
    });
}

void ChannelReport::SievePosition(int I, int position) {
    LineEvery("KS[" + std::to_string(I) + "]=" + std::to_string(position));
}

void ChannelReport::SieveCandidate(const MPInt& delX) {
    NumberLineEvery("DelX=X-Root(N)=", delX);
}

void ChannelReport::SieveProgress(const MPInt& N, const MPInt& F) {
    ForEveryChannel([&](platform::Channel& c) {
        N.WriteBrief(c, kBriefLimit);
        c.Write(" / ");
        F.WriteBrief(c, kBriefLimit);
        c.Write("  SieveMethod");
        c.EndLine();
    });
    if (OutChannels[0] != nullptr) OutChannels[0]->Flush();  // the operator asked for it: show it now
}

void ChannelReport::SieveSquareTest(const MPInt& Y, const MPInt& rem) {
    ForEveryChannel([&](platform::Channel& c) {
        c.Write("Y=Root(X*X - N)=");
        Y.WriteDecimal(c);
        c.Write(" Rem=");
        rem.WriteDecimalLn(c);
    });
}

void ChannelReport::BigFactor(const MPInt& F, const MPInt& N) {
    ForEveryChannel([&](platform::Channel& c) {
        F.WriteDecimal(c);
        c.Write(" is a big factor of ");
        N.WriteDecimalLn(c);
    });
}
