// The job: what every front end of the engine goes through -- the command
// line, the prompt's modern mode, the C interface (vexolan.h) and through it
// the Python module.
//
// A job is its options, a listener and the classic engine's context. Its
// options carry the engine's settings as the engine takes them
// (pipeline::Settings: the methods, the threads, the proof, the one-factor
// mode, ECM alone with its bounds, the runner of ECM's curves on other
// processes, and whatever setting the engine gains next: a new member there
// reaches every front end through this layer without a line here), and the
// time limit of one factorisation. Its listener hears, on the thread that
// factors:
//   - the pipeline's events (a piece tested, a method started, a factor
//     found, a prime recorded, a method's progress line), as they come;
//   - the classic engine's steps, in the words of a progress line
//     ("Classic: continued division at divisor 40009", "Classic: sieve near
//     the square root", "Classic: primality proof"), each with whether a key
//     asked for it, and the factors the classic engine records;
// and the evaluation of an expression tells whether a division left a
// remainder (the value is then the truncated quotient's).
//
// Certificates. A job asked for them (options.certificates) makes the
// certificate of a prime it proved on request (Job::Certificate), in the
// native text, PARI/GP's primecert form or the Primo text
// (factor/modern/certificate.h), within the proof budget of the prime's
// size and the job's time limit; Verify checks a text of native
// certificates on its own. The front ends write them where they belong (a
// file, a JSON member, a part of the C interface's result).
//
// The classic arithmetic's process-wide state (its flags, its deadline, its
// channels) is the host's to hold. A host that runs one factorisation at a
// time (the command line, the prompt) holds it for the whole process (the
// command line starts the arithmetic with StartClassicHere, the prompt with
// its own state) and lets the job set the deadline of its time limit and
// clear it after. The C interface runs several jobs at once: its gate
// (settings.classicGate, lib/classic.h) holds the state for one job at a
// time, and the job leaves the deadline to it. Memory the system refuses
// ends the program of a host that holds the state, and is an exception the
// C interface turns into an error (MPStopOnRefusedMemory, arith/number.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arith/number.h"
#include "factor/factor.h"
#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"
#include "factor/pipeline.h"
#include "factor/report.h"

namespace libvexolan {

// The forms of a certificate; None: the job makes none.
enum class CertificateForm { None, Native, Pari, Primo };

struct JobOptions {
    // Every engine setting, handed to the engine as it is.
    pipeline::Settings engine;
    // Seconds for one factorisation; 0: no limit.
    double timeLimit = 0.0;
    // Without a gate: an abort raised during the work (a deadline, Ctrl-C,
    // ESC) is cleared once it is over, so that the next number starts
    // afresh; the prompt keeps it for its dialogue to see.
    bool keepAbort = false;
    // The certificates Job::Certificate makes of the proven primes.
    CertificateForm certificates = CertificateForm::None;
};

// A proven prime's certificate: its text as a file of that form holds it
// (ending in a newline), or none and why ("no certificate for P within the
// time"; empty where the form takes none: a prime below 2^64 in the Primo
// form, which Primo needs no certificate for, and the form None).
struct MadeCertificate {
    std::optional<std::string> text;
    std::string why;
};

// The certificate of a prime the engine proved (it passed BPSW), in the
// given form, on `threads` threads (0: all), within the proof budget of its
// size and, when above 0, `seconds`; the poll may stop it. A certificate
// made by a proof of this process is taken as it is.
MadeCertificate MakeCertificate(const modern::Nat& prime, CertificateForm form, int threads,
                                double seconds, modern::Poll& poll);

// The check of a text of native certificates (one or more): valid, with a
// summary line for each certificate, or invalid and why (line numbers
// included). A text in an export form (PARI's "[[", Primo's "[PRIMO") is
// not checked: form names it and valid is false. Stopped: the poll said
// stop before the check was over (valid is false).
struct Verification {
    bool valid = false;
    bool stopped = false;
    CertificateForm form = CertificateForm::Native;
    std::string why;
};
Verification Verify(std::string_view text, modern::Poll& poll);

// What a job hears (see the top of the file). Every event is optional.
class JobListener : public pipeline::Receiver {
public:
    void Receive(const pipeline::Event&) override {}
    // A step of the classic engine; asked: a key asked for it (its line is
    // due at once).
    virtual void ClassicStep(const std::string& /*what*/, bool /*asked*/) {}
    // A factor the classic engine records, in decimal, with its exponent.
    virtual void ClassicFactor(const std::string& /*decimal*/, int /*exponent*/) {}
};

// An expression evaluated by the rule every front end accepts it by
// (expr/typed.h): the evaluator's first message when it is refused, and
// whether a division did not divide evenly.
struct Evaluation {
    std::optional<std::string> error;
    bool notExact = false;
};

// Evaluates text into value, the start divisor its S operator names into
// start. The caller holds the classic state (or the gate).
Evaluation Evaluate(std::string text, MPInt& value, MPInt& start);

// Starts the classic arithmetic for a host that holds its state for the
// whole process: its flags, a working space that lives as long as the
// process, the prime table, and every output channel a sink (the prompt's
// lines go nowhere). The keyboard is the host's to set up after it.
void StartClassicHere();

// The poll of a host that holds the classic state: what the arithmetic's
// own loops look at -- its deadline (the job's time limit), the keyboard --
// in the form a host's poll builds on. Stop says whether the work is to stop
// (the deadline passed, ESC, or StopWork); TakeKey takes back a key pressed
// since the last look (a request for a progress line); StopWork stops the
// work for a reason of the host's own (Ctrl-C), the classic routines
// included, and forgets the keys.
class HostPoll : public modern::Poll {
protected:
    static bool Stop();
    static bool TakeKey();
    static void StopWork();
};

class Job {
public:
    // Makes the classic context, which speaks through the listener; with a
    // gate, the caller holds it.
    Job(const JobOptions& options, JobListener& listener);
    // The host's classic context (the prompt's: its switches and its
    // report); the pipeline's events go to options.engine.receiver.
    Job(const JobOptions& options, FactorContext& hostContext);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Factors |n| > 1 (start: the classic methods' start divisor). The parts
    // come in the order found.
    pipeline::Outcome Factor(const MPInt& n, MPInt& start, modern::Poll& poll);

    // The search for a prime under X for one candidate n of the prompt's
    // cycle (the context's FindPrime set), in the list (pipeline::
    // FindPrimeModern: the classic search's lines, BPSW, the modern
    // proofs), with the job's time limit as Factor has it.
    void FindPrime(MPInt& n, MPInt& start, FactorList& list);

    // The certificate of a prime this job proved, in the form its options
    // ask for (none and no reason for CertificateForm::None), with the
    // job's threads and time limit (MakeCertificate).
    MadeCertificate Certificate(const modern::Nat& prime, modern::Poll& poll) const;

    const JobOptions& Options() const { return options_; }
    FactorContext& Context() { return *context_; }

private:
    template <class Work>
    auto WithinTimeLimit(Work&& work);

    // The classic engine's report, turned into the listener's steps.
    class ClassicSteps final : public EngineReport {
    public:
        explicit ClassicSteps(JobListener& listener) : listener_(listener) {}
        void FactorLine(const MPInt& factor, std::int32_t po) override;
        void MoreDivStarts() override;
        void DivisionProgress(const MPInt&, const MPInt& divisor, DivisionMethod, bool) override;
        void HardNut(const MPInt&) override;
        void SieveProgress(const MPInt&, const MPInt&) override;
        void PowerModAsked(long, const MPInt&, const MPInt&) override;

    private:
        JobListener& listener_;
    };

    JobOptions options_;
    std::optional<ClassicSteps> steps_;
    std::optional<FactorContext> ownContext_;
    FactorContext* context_;
};

// Numbers below 2^64, factored with machine words alone on up to `threads`
// threads (one per 16 numbers at most): each outcome with its seconds.
struct WordOutcome {
    pipeline::Outcome outcome;
    double seconds = 0.0;
};
std::vector<WordOutcome> FactorWords(const std::vector<std::uint64_t>& words, int threads);

// The parts in ascending order, as the answers show them.
void SortAscending(std::vector<pipeline::Part>& parts);

// The prompt's modern mode: factors N with the prompt's lines and its own
// context (its switches, its report), records every prime in the list in
// the order found (the classic list's limit does not apply), and leaves in N
// the product of what is left unfactored (1 when the work is complete), so
// that the cycle's product check holds either way. ESC and the keys reach
// the work through the prompt's poll; an abort stays raised.
void FactorAtPrompt(MPInt& N, MPInt& Start, FactorList& list, FactorContext& context);

// The prompt's search for a prime under X, for one candidate N (see
// Job::FindPrime): a prime found ends the search (context.FindPrime
// cleared) and is recorded in the list with N left 1; a composite stays in
// N, as the classic search leaves it. ESC reaches the work through the
// prompt's poll; an abort stays raised.
void FindPrimeAtPrompt(MPInt& N, MPInt& Start, FactorList& list, FactorContext& context);

}  // namespace libvexolan
