// The job: the options handed to the engine, the classic engine's report
// turned into steps, the deadline of a host without a gate, and the numbers
// below 2^64 in batches.
//
// The deadline. Without a gate, a time limit is the arithmetic's deadline
// (SetAbortDeadline) for the length of one factorisation: the classic
// routines and the methods' polls see it through MPAborted. It is cleared
// after, and so is the abort it (or Ctrl-C) raised, unless the host keeps it.
// With a gate the deadline is the gate's to set on entry to each classic
// part; the job does not touch the process-wide state.
//
// Certificates. A prime the pipeline has just proven by Certify has its
// certificate in the prover's recent list and is taken from there; another
// (proven by the pipeline's N - 1 / N + 1 search, by the classic engine, or
// below 2^64) gets a certificate of its own within the proof budget. The
// PARI and Primo forms need one chain of ECPP steps, so there the
// certificate is made afresh without classic steps unless the recent one
// already has that shape.
#include "lib/job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "arith/arith.h"
#include "expr/typed.h"
#include "factor/modern/certificate.h"
#include "factor/modern/ecpp.h"
#include "factor/primes.h"
#include "platform/channel.h"

namespace libvexolan {
namespace {

// A channel that takes everything and keeps nothing.
class Sink final : public platform::Channel {
public:
    void Write(std::string_view) override {}
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Evaluation Evaluate(std::string text, MPInt& value, MPInt& start) {
    Evaluation evaluation;
    evaluation.error = EvaluateTyped(std::move(text), value, start, &evaluation.notExact);
    return evaluation;
}

void StartClassicHere() {
    static Sink* sink = new Sink;                  // lives as long as the process
    static MPWorkspace* workspace = new MPWorkspace;
    MPStartUp();
    workspace->Init(kWorkCapacity);
    if (MaxP == 0) FillPrimeTable();
    OutChannels[0] = sink;
    OutChannels[1] = nullptr;
    OutLast = 0;
}

// ---------------------------------------------------------------------------
// The classic engine's steps.
// ---------------------------------------------------------------------------

void Job::ClassicSteps::FactorLine(const MPInt& factor, std::int32_t po) {
    listener_.ClassicFactor(pipeline::PlainDecimal(factor), static_cast<int>(po));
}

void Job::ClassicSteps::MoreDivStarts() { listener_.ClassicStep("Classic: continued division", false); }

// The engine says these only once a key asked for them.
void Job::ClassicSteps::DivisionProgress(const MPInt&, const MPInt& divisor, DivisionMethod, bool) {
    listener_.ClassicStep("Classic: continued division at divisor " + pipeline::PlainDecimal(divisor),
                          true);
}

void Job::ClassicSteps::HardNut(const MPInt&) {
    listener_.ClassicStep("Classic: sieve near the square root", false);
}

void Job::ClassicSteps::SieveProgress(const MPInt&, const MPInt&) {
    listener_.ClassicStep("Classic: sieve near the square root", true);
}

void Job::ClassicSteps::PowerModAsked(long, const MPInt&, const MPInt&) {
    listener_.ClassicStep("Classic: primality proof", false);
}

// ---------------------------------------------------------------------------
// The job.
// ---------------------------------------------------------------------------

Job::Job(const JobOptions& options, JobListener& listener) : options_(options) {
    // A receiver already set hears the events first and hands them on to
    // the listener (the command line's record of a long run does so).
    if (options_.engine.receiver == nullptr) options_.engine.receiver = &listener;
    steps_.emplace(listener);
    ownContext_.emplace(*steps_);
    context_ = &*ownContext_;
}

Job::Job(const JobOptions& options, FactorContext& hostContext)
    : options_(options), context_(&hostContext) {}

// The work of one call, within the deadline of the job's time limit when
// no gate holds the classic state.
template <class Work>
auto Job::WithinTimeLimit(Work&& work) {
    const bool gated = options_.engine.classicGate != nullptr;
    const bool deadline = !gated && options_.timeLimit > 0.0;
    if (deadline) SetAbortDeadline(options_.timeLimit);
    struct Afterwards {
        bool deadline, clearAbort;
        ~Afterwards() {
            if (deadline) ClearAbortDeadline();
            if (clearAbort) MPAborted = false;
        }
    } afterwards{deadline, !gated && !options_.keepAbort};
    return work();
}

pipeline::Outcome Job::Factor(const MPInt& n, MPInt& start, modern::Poll& poll) {
    return WithinTimeLimit(
        [&] { return pipeline::Factorize(n, start, options_.engine, poll, *context_); });
}

void Job::FindPrime(MPInt& n, MPInt& start, FactorList& list) {
    WithinTimeLimit([&] { pipeline::FindPrimeModern(n, start, list, *context_); });
}

// ---------------------------------------------------------------------------
// Certificates.
// ---------------------------------------------------------------------------

MadeCertificate MakeCertificate(const modern::Nat& prime, CertificateForm form, int threads,
                                double seconds, modern::Poll& poll) {
    MadeCertificate made;
    if (form == CertificateForm::None) return made;
    // Primo certifies no prime below 2^64: it needs none.
    if (form == CertificateForm::Primo && prime.BitLength() <= 64) return made;
    modern::CertifyOptions options;
    options.threads = threads;
    options.seconds = modern::ProofBudgetSeconds(prime);
    if (seconds > 0.0) options.seconds = std::min(options.seconds, seconds);
    // Both exports take one chain of elliptic-curve steps.
    options.ecpp_only = form != CertificateForm::Native;
    options.classic_only = modern::CertifyClassicOnly(prime);
    // The engine proved it: BPSW passed (and the certificate is checked
    // before it is handed out all the same).
    options.bpsw_passed = true;
    const modern::CertifyResult result = modern::Certify(prime, poll, options);
    if (result.outcome != modern::CertifyOutcome::Proven) {
        made.why = "no certificate for " + prime.ToDecimal() +
                   (result.why.empty() ? std::string(" within the time") : ": " + result.why);
        return made;
    }
    switch (form) {
        case CertificateForm::Native: made.text = modern::WriteCertificate(result.certificate); break;
        case CertificateForm::Pari:
            made.text = modern::WritePariCertificate(result.certificate);
            if (made.text) *made.text += "\n";
            break;
        case CertificateForm::Primo: made.text = modern::WritePrimoCertificate(result.certificate); break;
        case CertificateForm::None: break;
    }
    if (!made.text)
        made.why = std::string("no ") + (form == CertificateForm::Pari ? "PARI" : "Primo") +
                   " certificate for " + prime.ToDecimal();
    return made;
}

Verification Verify(std::string_view text, modern::Poll& poll) {
    Verification verification;
    // The exports are for their own checkers: named, not checked.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos) {
        const std::string_view start = text.substr(first);
        if (start.substr(0, 6) == "[PRIMO") verification.form = CertificateForm::Primo;
        else if (start.substr(0, 2) == "[[") verification.form = CertificateForm::Pari;
        if (verification.form != CertificateForm::Native) {
            verification.why = std::string("a ") +
                               (verification.form == CertificateForm::Pari ? "PARI" : "Primo") +
                               " certificate; only the native form is checked";
            return verification;
        }
    }
    const modern::CheckResult result = modern::CheckCertificateText(text, poll);
    // The checker gives up with "stopped" (after the certificate's prime
    // when the text holds several).
    const std::string_view why = result.why;
    const std::string_view stopped = "stopped";
    verification.stopped =
        !result.valid && (why == stopped || (why.size() > stopped.size() + 2 &&
                                             why.substr(why.size() - stopped.size() - 2) == ": stopped"));
    verification.valid = result.valid;
    verification.why = result.why;
    return verification;
}

MadeCertificate Job::Certificate(const modern::Nat& prime, modern::Poll& poll) const {
    return MakeCertificate(prime, options_.certificates, options_.engine.threads,
                           options_.timeLimit, poll);
}

bool HostPoll::Stop() {
    CheckDeadlineNow();
    CheckKeyboard();
    return MPAborted;
}

bool HostPoll::TakeKey() {
    if (!KeyHit) return false;
    KeyHit = false;
    return true;
}

void HostPoll::StopWork() {
    MPAborted = true;
    KeyHit = false;
}

std::vector<WordOutcome> FactorWords(const std::vector<std::uint64_t>& words, int threads) {
    std::vector<WordOutcome> outcomes(words.size());
    if (words.empty()) return outcomes;
    if (MaxP == 0) FillPrimeTable();
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < words.size(); i = next++) {
            const auto began = std::chrono::steady_clock::now();
            outcomes[i].outcome = pipeline::FactorizeSmall(words[i]);
            outcomes[i].seconds = SecondsSince(began);
        }
    };
    const int used = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), (words.size() + 15) / 16));
    std::vector<std::thread> helpers;
    for (int t = 1; t < used; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    return outcomes;
}

void SortAscending(std::vector<pipeline::Part>& parts) {
    std::sort(parts.begin(), parts.end(),
              [](const pipeline::Part& a, const pipeline::Part& b) { return a.value < b.value; });
}

void FactorAtPrompt(MPInt& N, MPInt& Start, FactorList& list, FactorContext& context) {
    JobOptions options;
    options.engine.showLines = true;
    options.keepAbort = true;
    Job job(options, context);
    pipeline::EnginePoll poll;
    pipeline::Outcome outcome = job.Factor(N, Start, poll);
    ClearFactors(list);
    list.Limit = 0;
    modern::Nat left(1);
    for (const pipeline::Part& part : outcome.parts) {
        if (pipeline::LeftUnfactored(part.certainty)) {
            left *= modern::Nat::Pow(part.value, static_cast<std::uint64_t>(part.exponent));
            continue;
        }
        MPInt value(kWorkCapacity);
        part.value.ToMP(value);
        list.Add(value, part.exponent);
    }
    left.ToMP(N);
}

void FindPrimeAtPrompt(MPInt& N, MPInt& Start, FactorList& list, FactorContext& context) {
    JobOptions options;
    options.engine.showLines = true;
    options.keepAbort = true;
    Job job(options, context);
    job.FindPrime(N, Start, list);
}

}  // namespace libvexolan
