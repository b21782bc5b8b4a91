// libvexolan: jobs, their calls and their results.
//
// A job is its options, a cancel flag and the message of its last call. A
// call reads the number, runs the modern pipeline (or the classic engine)
// with the job's own poll and the gate to the classic arithmetic
// (lib/classic.h says which state the jobs share and how), and turns the
// outcome into a result of plain strings.
//
// Pieces left unfactored. When the work stops early (a time limit, a
// cancel, the one-factor mode), the pipeline hands the pieces it had not
// finished back as unfactored, each tested first where that is quick: the
// caller learns whether it is composite or a (probable) prime, and a piece
// too large for a quick test is "not tested".
//
// The job. Every call runs through the layer of lib/job.h, as the command
// line and the prompt do: its options are made from the caller's
// (JobOptionsOf, one line for each), its listener is JobEvents.
//
// Events. The pipeline's events (a piece tested, a method started, a factor
// found, a prime recorded, a method's progress line) reach the job's
// callback through JobEvents, the progress lines at the pace of the job's
// poll; so do the classic engine's steps, and (with the classic methods
// alone, where the pipeline has no events of its own) its factors. An
// expression whose division left a remainder gives a warning event, and the
// result says so.
//
// Certificates (since 2.2). With options.certificates each proven part of a
// result carries its certificate, made by the job after the factorisation
// (or the prime test) under the call's poll: a stop leaves the rest
// without. vexolan_verify checks native certificates through the job's
// Verify, under the same poll.
#include "lib/vexolan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arith/arith.h"
#include "factor/modern/bpsw.h"
#include "factor/modern/limbs.h"
#include "factor/modern/prove.h"
#include "factor/pipeline.h"
#include "lib/classic.h"
#include "lib/figures.h"
#include "lib/job_poll.h"

namespace {

using libvexolan::CallState;
using libvexolan::ClassicNumbers;
using libvexolan::Clock;
using libvexolan::Gate;
using libvexolan::GateSection;
using libvexolan::JobPoll;
using libvexolan::SecondsBetween;
using libvexolan::Signed;
using libvexolan::Stop;
using modern::Nat;

// Hexadecimal figures of the largest number taken (10^10003 < 16^8308).
constexpr std::size_t kMostHexFigures = 8308;
// The proof's budget in vexolan_prime_test without a time limit, as the
// pipeline gives each prime.
constexpr double kPrimeTestProofSeconds = 10.0;
// The options of version 2.0 end before the ECM bounds.
constexpr std::size_t kOptionsSize20 = offsetof(vexolan_options, ecm_b1);
// Those of version 2.1 end before the certificates' form.
constexpr std::size_t kOptionsSize21 = offsetof(vexolan_options, certificates);
// ECM alone takes the bounds of the command line's --b1, --b2, --curves.
constexpr unsigned long long kLeastEcmB1 = 10, kMostEcmB1 = 1000000000ull;
constexpr unsigned long long kMostEcmB2 = 10000000000ull, kMostEcmCurves = 1000000000ull;

}  // namespace

// ---------------------------------------------------------------------------
// The public objects.
// ---------------------------------------------------------------------------

struct vexolan_job {
    vexolan_options options;
    std::atomic<bool> cancel{false};
    std::atomic<bool> busy{false};
    std::string message;
};

struct vexolan_result {
    struct Entry {
        std::string value, hex, proof;
        std::optional<std::string> certificate;
        Nat number;
        vexolan_part view;
    };
    std::vector<Entry> entries;
    std::string value = "", valueHex = "";
    int sign = 0;
    bool complete = true;
    bool inexact = false;
    double seconds = 0.0;

    void Add(const Nat& v, int exponent, vexolan_certainty certainty, std::string proof) {
        Entry entry;
        entry.number = v;
        entry.value = v.ToDecimal();
        entry.hex = libvexolan::ToHex(v);
        entry.proof = std::move(proof);
        entry.view.exponent = exponent;
        entry.view.certainty = certainty;
        entries.push_back(std::move(entry));
    }
    // The certificate of every proven entry, in the job's form, while the
    // poll lets it go on.
    void Certify(const libvexolan::JobOptions& options, modern::Poll& poll) {
        if (options.certificates == libvexolan::CertificateForm::None) return;
        for (Entry& entry : entries) {
            if (entry.view.certainty != VEXOLAN_PROVEN || poll.Check()) continue;
            entry.certificate = libvexolan::MakeCertificate(entry.number, options.certificates,
                                                            options.engine.threads,
                                                            options.timeLimit, poll)
                                    .text;
        }
    }
    // The views point into the strings once the vector no longer moves.
    void Seal() {
        for (Entry& entry : entries) {
            entry.view.value = entry.value.c_str();
            entry.view.hex = entry.hex.c_str();
            entry.view.proof = entry.proof.c_str();
            entry.view.certificate = entry.certificate ? entry.certificate->c_str() : nullptr;
        }
    }
};

namespace {

// One call of a job: the busy mark, the clock, the message, the status.
class Call {
public:
    explicit Call(vexolan_job& job) : job_(job), gate_(state_) {
        state_.cancel = &job.cancel;
        state_.started = Clock::now();
        if (job.options.time_limit > 0.0) {
            state_.hasDeadline = true;
            state_.deadline = state_.started + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(
                                                       job.options.time_limit));
        }
        job.message.clear();
    }

    vexolan_status Fail(vexolan_status status, std::string message) {
        job_.message = std::move(message);
        return status;
    }

    // The number the input names, its magnitude within the limit; an error
    // status otherwise (or the stop that came during an evaluation).
    vexolan_status Read(const char* input, vexolan_form form, Signed& number,
                        ClassicNumbers* keep) {
        std::string_view text(input);
        if (form == VEXOLAN_EXPRESSION) return Evaluate(text, number, keep);
        if (form != VEXOLAN_DECIMAL && form != VEXOLAN_HEXADECIMAL)
            return Fail(VEXOLAN_E_ARGUMENT, "unknown form of input");
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
            number.negative = text[0] == '-';
            text.remove_prefix(1);
        }
        const char* allowed = form == VEXOLAN_DECIMAL ? "0123456789" : "0123456789abcdefABCDEF";
        if (text.empty() || text.find_first_not_of(allowed) != std::string_view::npos)
            return Fail(VEXOLAN_E_SYNTAX, std::string(form == VEXOLAN_DECIMAL
                                                          ? "not a decimal integer: "
                                                          : "not a hexadecimal integer: ") +
                                              libvexolan::Quoted(input));
        // Far too many figures are refused before the conversion, whose time
        // grows with the square of their count.
        const std::size_t leadingZeros = std::min(text.find_first_not_of('0'), text.size());
        const std::size_t significant = text.size() - leadingZeros;
        if (significant > (form == VEXOLAN_DECIMAL ? VEXOLAN_MAX_DIGITS : kMostHexFigures))
            return Fail(VEXOLAN_E_RANGE, "the number has more than " +
                                             std::to_string(VEXOLAN_MAX_DIGITS) + " digits");
        const std::string_view figures = significant == 0 ? std::string_view("0")
                                                          : text.substr(text.size() - significant);
        std::optional<Nat> value =
            form == VEXOLAN_DECIMAL ? Nat::FromDecimal(figures) : libvexolan::FromHex(figures);
        if (!value) return Fail(VEXOLAN_E_INTERNAL, "the figures were not converted");
        number.magnitude = std::move(*value);
        if (number.magnitude.IsZero()) number.negative = false;
        return WithinLimit(number.magnitude);
    }

    vexolan_status WithinLimit(const Nat& magnitude) {
        const std::size_t digits = magnitude.ToDecimal().size();
        if (digits > VEXOLAN_MAX_DIGITS)
            return Fail(VEXOLAN_E_RANGE, "the number has " + std::to_string(digits) +
                                             " digits; at most " +
                                             std::to_string(VEXOLAN_MAX_DIGITS) + " are taken");
        return VEXOLAN_OK;
    }

    // The arithmetic's budget ran out: its own line says by how much.
    vexolan_status OutOfMemory() {
        return Fail(VEXOLAN_E_MEMORY, "out of memory: the arithmetic's budget ran out (" +
                                          state_.shortMemoryLine + ")");
    }

    CallState& State() { return state_; }
    Gate& ClassicGate() { return gate_; }
    vexolan_job& Job() { return job_; }
    // The expression's division left a remainder.
    bool NotExact() const { return notExact_; }

private:
    vexolan_status Evaluate(std::string_view text, Signed& number, ClassicNumbers* keep) {
        std::optional<ClassicNumbers> own;
        ClassicNumbers& numbers = keep != nullptr ? *keep : own.emplace(gate_);
        std::optional<std::string> error;
        {
            GateSection section(gate_);
            libvexolan::Evaluation evaluation =
                libvexolan::Evaluate(std::string(text), *numbers.value, *numbers.start);
            error = std::move(evaluation.error);
            notExact_ = evaluation.notExact;
            if (!error) {
                number.magnitude = Nat::FromMP(*numbers.value);
                number.negative = numbers.value->negative && !numbers.value->IsZero();
                numbers.value->negative = false;
            }
        }
        if (state_.shortOfMemory) return OutOfMemory();
        if (job_.cancel.load()) {
            job_.cancel.store(false);
            return Fail(VEXOLAN_CANCELLED, "cancelled while the expression was evaluated");
        }
        if (state_.classicAborted && state_.hasDeadline)
            return Fail(VEXOLAN_TIMEOUT, "the time limit came while the expression was evaluated");
        if (error) return Fail(VEXOLAN_E_SYNTAX, *error);
        return WithinLimit(number.magnitude);
    }

    vexolan_job& job_;
    CallState state_;
    Gate gate_;
    bool notExact_ = false;
};

// Marks the job busy for the scope of a call.
class BusyMark {
public:
    explicit BusyMark(vexolan_job& job) : job_(job), taken_(!job.busy.exchange(true)) {}
    ~BusyMark() {
        if (taken_) job_.busy.store(false);
    }
    bool Taken() const { return taken_; }

private:
    vexolan_job& job_;
    bool taken_;
};

vexolan_certainty FromPipeline(pipeline::Certainty certainty) {
    switch (certainty) {
        case pipeline::Certainty::Proven: return VEXOLAN_PROVEN;
        case pipeline::Certainty::Probable: return VEXOLAN_PROBABLE;
        case pipeline::Certainty::Untested: return VEXOLAN_NOT_TESTED;
        case pipeline::Certainty::Composite: break;
    }
    return VEXOLAN_COMPOSITE;
}

const char* CertaintyWord(pipeline::Certainty certainty) {
    return vexolan_certainty_name(FromPipeline(certainty));
}

// The pipeline's events as the job's callback events.
class JobEvents final : public libvexolan::JobListener {
public:
    JobEvents(JobPoll& poll, bool classicOnly) : poll_(poll), classicOnly_(classicOnly) {}

    void ClassicStep(const std::string& what, bool) override {
        poll_.Emit(VEXOLAN_EVENT_CLASSIC, "Classic", what);
    }

    // Beside the modern methods the pipeline's own events name these factors.
    void ClassicFactor(const std::string& decimal, int exponent) override {
        if (!classicOnly_) return;
        poll_.Emit(VEXOLAN_EVENT_FACTOR, "Classic",
                   "Classic found " + decimal + " ^ " + std::to_string(exponent), decimal);
    }

    void Receive(const pipeline::Event& event) override {
        if (event.kind == pipeline::EventKind::Progress) {
            poll_.Progress(event.text);
            return;
        }
        if (!poll_.Wanted()) return;
        const std::string value = event.value != nullptr ? event.value->ToDecimal() : "";
        const std::string method(event.method);
        switch (event.kind) {
            case pipeline::EventKind::PieceTested:
                poll_.Emit(VEXOLAN_EVENT_PIECE, "",
                           "testing a piece of " + std::to_string(value.size()) + " digits", value);
                return;
            case pipeline::EventKind::MethodStarted:
                poll_.Emit(VEXOLAN_EVENT_METHOD, method,
                           method + " on a piece of " + std::to_string(value.size()) + " digits",
                           value);
                return;
            case pipeline::EventKind::FactorFound:
                poll_.Emit(VEXOLAN_EVENT_FACTOR, method,
                           method + " found " + value + std::string(event.detail), value);
                return;
            case pipeline::EventKind::PrimeRecorded: {
                std::string text = value + " ^ " + std::to_string(event.exponent) + " " +
                                   CertaintyWord(event.certainty);
                if (!event.proof.empty()) text += " (" + std::string(event.proof) + ")";
                poll_.Emit(VEXOLAN_EVENT_PRIME, "", text, value);
                return;
            }
            case pipeline::EventKind::Progress: return;
        }
    }

private:
    JobPoll& poll_;
    bool classicOnly_;
};

// The job's options from the caller's: one line for each.
libvexolan::JobOptions JobOptionsOf(const vexolan_options& options, Gate& gate) {
    libvexolan::JobOptions job;
    job.engine.classicOnly = options.methods == VEXOLAN_CLASSIC;
    job.engine.prove = options.prove != 0;
    job.engine.threads = options.threads;
    job.engine.firstSplit = options.one_factor != 0;
    job.engine.ecm.b1 = options.ecm_b1;
    job.engine.ecm.b2 = options.ecm_b2;
    job.engine.ecm.curves = options.ecm_curves;
    job.engine.classicGate = &gate;
    job.timeLimit = options.time_limit;
    job.certificates = static_cast<libvexolan::CertificateForm>(options.certificates);
    return job;
}

// The warning of an expression whose division left a remainder.
constexpr const char* kNotExactWarning =
    "a division did not divide evenly (the quotient was truncated)";

vexolan_status StatusOf(Stop stop) {
    switch (stop) {
        case Stop::Cancelled: return VEXOLAN_CANCELLED;
        case Stop::TimedOut: return VEXOLAN_TIMEOUT;
        case Stop::OutOfMemory: return VEXOLAN_E_MEMORY;
        case Stop::None: break;
    }
    return VEXOLAN_OK;
}

std::unique_ptr<vexolan_result> NewResult(const Signed& number) {
    auto result = std::make_unique<vexolan_result>();
    result->sign = number.magnitude.IsZero() ? 0 : number.negative ? -1 : 1;
    if (number.negative) {
        result->value.push_back('-');
        result->valueHex.push_back('-');
    }
    result->value.append(number.magnitude.ToDecimal());
    result->valueHex.append(libvexolan::ToHex(number.magnitude));
    return result;
}

// A stop during the evaluation: an empty result, value "".
vexolan_status EmptyResult(vexolan_status status, vexolan_result** out) {
    auto result = std::make_unique<vexolan_result>();
    result->complete = false;
    *out = result.release();
    return status;
}

// What both calls share: the number read (an error, or a stop during the
// evaluation, ends the call there), the start event and the warning, the
// result begun; then the work, for a number above 1; then the cancel taken
// back, the time, the result sealed and the done event.
//
// Short of the arithmetic's budget the call fails (VEXOLAN_E_MEMORY, no
// result): a number made short holds no value, so nothing found after is
// sure.
template <class Work>
vexolan_status RunCall(vexolan_job& job, Call& call, const char* input, vexolan_form form,
                       ClassicNumbers* keep, const char* doing, vexolan_result** out, Work&& work) {
    if (call.State().shortOfMemory) return call.OutOfMemory();
    Signed number;
    vexolan_status status = call.Read(input, form, number, keep);
    if (status > 0) return EmptyResult(status, out);
    if (status != VEXOLAN_OK) return status;

    JobPoll poll(call.State(), job.options);
    poll.Emit(VEXOLAN_EVENT_START, "",
              std::string(doing) + " a number of " +
                  std::to_string(number.magnitude.ToDecimal().size()) + " digits");
    std::unique_ptr<vexolan_result> result = NewResult(number);
    result->inexact = call.NotExact();
    if (result->inexact) poll.Emit(VEXOLAN_EVENT_WARNING, "", kNotExactWarning);
    if (number.magnitude > Nat(1)) status = work(number, poll, *result);
    if (call.State().shortOfMemory) status = VEXOLAN_E_MEMORY;
    if (status == VEXOLAN_E_MEMORY) {
        poll.Emit(VEXOLAN_EVENT_DONE, "", vexolan_strerror(status));
        return call.OutOfMemory();
    }
    if (status == VEXOLAN_CANCELLED) job.cancel.store(false);
    result->seconds = SecondsBetween(call.State().started, Clock::now());
    result->Seal();
    poll.Emit(VEXOLAN_EVENT_DONE, "", vexolan_strerror(status));
    *out = result.release();
    return status;
}

vexolan_status Factor(vexolan_job& job, Call& call, const char* input, vexolan_form form,
                      vexolan_result** out) {
    ClassicNumbers numbers(call.ClassicGate());
    return RunCall(job, call, input, form, &numbers, "factoring", out,
                   [&](const Signed& number, JobPoll& poll, vexolan_result& result) {
        if (form != VEXOLAN_EXPRESSION) {
            GateSection section(call.ClassicGate());
            number.magnitude.ToMP(*numbers.value);
        }
        const libvexolan::JobOptions options = JobOptionsOf(job.options, call.ClassicGate());
        JobEvents events(poll, options.engine.classicOnly);
        libvexolan::Job& engine = numbers.MakeJob(options, events);
        // A context made short of memory is not to be worked with.
        if (call.State().shortOfMemory) return VEXOLAN_E_MEMORY;
        pipeline::Outcome outcome = engine.Factor(*numbers.value, *numbers.start, poll);
        // The classic engine stops without asking the poll: what stopped it.
        if (!outcome.complete && !options.engine.firstSplit) poll.Check();
        libvexolan::SortAscending(outcome.parts);
        for (pipeline::Part& part : outcome.parts) {
            if (pipeline::LeftUnfactored(part.certainty)) result.complete = false;
            result.Add(part.value, part.exponent, FromPipeline(part.certainty), part.proof);
        }
        result.Certify(options, poll);
        return StatusOf(poll.Stopped());
    });
}

vexolan_status PrimeTest(vexolan_job& job, Call& call, const char* input, vexolan_form form,
                         vexolan_result** out) {
    return RunCall(job, call, input, form, nullptr, "testing", out,
                   [&](const Signed& number, JobPoll& poll, vexolan_result& result) {
        std::optional<modern::Verdict> verdict = modern::Bpsw(number.magnitude, poll);
        vexolan_certainty certainty = VEXOLAN_NOT_TESTED;
        std::string proof;
        if (verdict) {
            certainty = verdict->certainty == modern::Certainty::Proven    ? VEXOLAN_PROVEN
                        : verdict->certainty == modern::Certainty::Probable ? VEXOLAN_PROBABLE
                                                                            : VEXOLAN_COMPOSITE;
            if (certainty == VEXOLAN_PROVEN) proof = std::string(verdict->how);
        }
        if (certainty == VEXOLAN_PROBABLE && job.options.prove != 0) {
            const CallState& state = call.State();
            modern::ProveOptions options;
            options.seconds = std::max(0.0, state.hasDeadline ? state.SecondsLeft()
                                                              : kPrimeTestProofSeconds);
            options.threads = job.options.threads;
            const modern::Verdict proven = modern::Prove(number.magnitude, poll, options);
            if (proven.certainty == modern::Certainty::Proven) {
                certainty = VEXOLAN_PROVEN;
                proof = std::string(proven.how);
            } else if (proven.certainty == modern::Certainty::Composite) {
                certainty = VEXOLAN_COMPOSITE;  // never seen: BPSW has no known exception
            }
        }
        result.complete = certainty != VEXOLAN_NOT_TESTED;
        result.Add(number.magnitude, 1, certainty, std::move(proof));
        result.Certify(JobOptionsOf(job.options, call.ClassicGate()), poll);
        return StatusOf(poll.Stopped());
    });
}

vexolan_status Verify(vexolan_job& job, Call& call, const char* text, int* valid) {
    if (call.State().shortOfMemory) return call.OutOfMemory();
    JobPoll poll(call.State(), job.options);
    const libvexolan::Verification verification = libvexolan::Verify(text, poll);
    *valid = verification.valid ? 1 : 0;
    const vexolan_status status = StatusOf(poll.Stopped());
    if (status == VEXOLAN_CANCELLED) job.cancel.store(false);
    if (status != VEXOLAN_OK) return call.Fail(status, "the check stopped before it was over");
    return call.Fail(VEXOLAN_OK, verification.why);
}

// The status of the fault being handled, called from inside a catch: the
// job's message says what it was.
vexolan_status FaultStatus(vexolan_job& job) {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        job.message = "out of memory";
        return VEXOLAN_E_MEMORY;
    } catch (const std::exception& error) {
        job.message = error.what();
        return VEXOLAN_E_INTERNAL;
    } catch (...) {
        job.message = "unknown fault";
        return VEXOLAN_E_INTERNAL;
    }
}

template <class Work>
vexolan_status Guarded(vexolan_job* job, const char* input, vexolan_result** result, Work&& work) {
    if (result != nullptr) *result = nullptr;
    if (job == nullptr || input == nullptr || result == nullptr) {
        if (job != nullptr)
            job->message = "a null pointer where a job, an input and a result are needed";
        return VEXOLAN_E_ARGUMENT;
    }
    BusyMark busy(*job);
    if (!busy.Taken()) return VEXOLAN_E_BUSY;  // the running call owns the message
    try {
        libvexolan::StartClassicOnce();
        Call call(*job);
        return work(call);
    } catch (const MPMemoryRefused& refused) {
        job->message = refused.what();
        return VEXOLAN_E_MEMORY;
    } catch (...) {
        return FaultStatus(*job);
    }
}

}  // namespace

extern "C" {

const char* vexolan_strerror(vexolan_status status) {
    switch (status) {
        case VEXOLAN_OK: return "ok";
        case VEXOLAN_TIMEOUT: return "time limit reached";
        case VEXOLAN_CANCELLED: return "cancelled";
        case VEXOLAN_E_ARGUMENT: return "invalid argument";
        case VEXOLAN_E_SYNTAX: return "syntax error";
        case VEXOLAN_E_RANGE: return "number too large";
        case VEXOLAN_E_BUSY: return "job busy";
        case VEXOLAN_E_MEMORY: return "out of memory";
        case VEXOLAN_E_INTERNAL: return "internal error";
    }
    return "unknown status";
}

const char* vexolan_version(void) { return "2.2"; }

const char* vexolan_certainty_name(vexolan_certainty certainty) {
    switch (certainty) {
        case VEXOLAN_PROVEN: return "proven";
        case VEXOLAN_PROBABLE: return "probable";
        case VEXOLAN_COMPOSITE: return "composite";
        case VEXOLAN_NOT_TESTED: return "not tested";
    }
    return "unknown";
}

void vexolan_options_init(vexolan_options* options) {
    if (options == nullptr) return;
    *options = vexolan_options{};
    options->size = sizeof(vexolan_options);
    options->methods = VEXOLAN_MODERN;
    options->threads = 0;
    options->time_limit = 0.0;
    options->prove = 1;
    options->one_factor = 0;
    options->on_event = nullptr;
    options->user_data = nullptr;
    options->progress_interval = 1.0;
    options->ecm_b1 = 0;
    options->ecm_b2 = 0;
    options->ecm_curves = 1;
    options->certificates = VEXOLAN_CERTIFICATE_NONE;
}

vexolan_status vexolan_job_create(const vexolan_options* options, vexolan_job** job) {
    if (job == nullptr) return VEXOLAN_E_ARGUMENT;
    *job = nullptr;
    vexolan_options chosen;
    vexolan_options_init(&chosen);
    if (options != nullptr) {
        // A caller built against version 2.0 has options that end before
        // the ECM bounds, one built against 2.1 before the certificates:
        // theirs are taken, the rest keeps its defaults.
        if (options->size != sizeof(vexolan_options) && options->size != kOptionsSize20 &&
            options->size != kOptionsSize21)
            return VEXOLAN_E_ARGUMENT;
        std::memcpy(static_cast<void*>(&chosen), options, options->size);
    }
    if ((chosen.methods != VEXOLAN_MODERN && chosen.methods != VEXOLAN_CLASSIC) ||
        chosen.threads < 0 || chosen.threads > 4096 || !std::isfinite(chosen.time_limit) ||
        chosen.time_limit < 0.0 || !std::isfinite(chosen.progress_interval) ||
        chosen.progress_interval < 0.0 || chosen.ecm_b1 > kMostEcmB1 ||
        (chosen.ecm_b1 == 0 && (chosen.ecm_b2 != 0 || chosen.ecm_curves != 1)) ||
        chosen.ecm_b2 > kMostEcmB2 || chosen.ecm_curves < 1 || chosen.ecm_curves > kMostEcmCurves ||
        (chosen.ecm_b1 != 0 && chosen.ecm_b1 < kLeastEcmB1) ||
        chosen.certificates < VEXOLAN_CERTIFICATE_NONE || chosen.certificates > VEXOLAN_CERTIFICATE_PRIMO)
        return VEXOLAN_E_ARGUMENT;
    try {
        *job = new vexolan_job;
        (*job)->options = chosen;
    } catch (const std::bad_alloc&) {
        return VEXOLAN_E_MEMORY;
    }
    return VEXOLAN_OK;
}

void vexolan_job_destroy(vexolan_job* job) { delete job; }

const char* vexolan_job_message(const vexolan_job* job) {
    return job == nullptr ? "no job" : job->message.c_str();
}

void vexolan_cancel(vexolan_job* job) {
    if (job != nullptr) job->cancel.store(true);
}

vexolan_status vexolan_factor(vexolan_job* job, const char* input, vexolan_form form,
                              vexolan_result** result) {
    return Guarded(job, input, result,
                   [&](Call& call) { return Factor(*job, call, input, form, result); });
}

vexolan_status vexolan_prime_test(vexolan_job* job, const char* input, vexolan_form form,
                                  vexolan_result** result) {
    return Guarded(job, input, result,
                   [&](Call& call) { return PrimeTest(*job, call, input, form, result); });
}

vexolan_status vexolan_verify(vexolan_job* job, const char* text, int* valid) {
    if (valid != nullptr) *valid = 0;
    if (job == nullptr) return VEXOLAN_E_ARGUMENT;
    if (text == nullptr || valid == nullptr) {
        job->message = "a null pointer where a certificate's text and a verdict are needed";
        return VEXOLAN_E_ARGUMENT;
    }
    BusyMark busy(*job);
    if (!busy.Taken()) return VEXOLAN_E_BUSY;
    try {
        Call call(*job);
        return Verify(*job, call, text, valid);
    } catch (...) {
        return FaultStatus(*job);
    }
}

size_t vexolan_result_count(const vexolan_result* result) {
    return result == nullptr ? 0 : result->entries.size();
}

const vexolan_part* vexolan_result_part(const vexolan_result* result, size_t i) {
    if (result == nullptr || i >= result->entries.size()) return nullptr;
    return &result->entries[i].view;
}

int vexolan_result_sign(const vexolan_result* result) {
    return result == nullptr ? 0 : result->sign;
}

const char* vexolan_result_value(const vexolan_result* result) {
    return result == nullptr ? "" : result->value.c_str();
}

const char* vexolan_result_value_hex(const vexolan_result* result) {
    return result == nullptr ? "" : result->valueHex.c_str();
}

int vexolan_result_complete(const vexolan_result* result) {
    return result != nullptr && result->complete ? 1 : 0;
}

int vexolan_result_inexact(const vexolan_result* result) {
    return result != nullptr && result->inexact ? 1 : 0;
}

double vexolan_result_seconds(const vexolan_result* result) {
    return result == nullptr ? 0.0 : result->seconds;
}

void vexolan_result_free(vexolan_result* result) { delete result; }

}  // extern "C"
