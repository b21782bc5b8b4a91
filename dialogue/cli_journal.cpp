// --save, --resume and --log on the command line (cli_journal.h).
//
// The record is the engine's (factor/journal.h); this file decides what of
// the command line it keeps, checks a resumed run against it, and writes the
// log. The log is one line per event, each written whole with one write()
// on a file opened for appending, so every completed line is in the file
// whenever the program is stopped:
//     2026-12-25 03:41:07.512 value 3: 2p127-1 (39 digits)
//     2026-12-25 03:41:07.514 Pollard rho on 39 digits
//     2026-12-25 03:41:07.530 factor found: 7 by trial division
//     2026-12-25 03:41:07.530 prime: 7^1, proven (trial division)
//     2026-12-25 03:41:09.002 ECM: curve 37 of 90, B1=11000
//     2026-12-25 03:41:12.776 answer 3 (5.264 s): 1701...: 7 ...
// A method's progress lines come at most one per ten seconds.
#include "dialogue/cli_journal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/terminal.h"

namespace cli_journal {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kProgressEverySeconds = 10.0;

// The options that change nothing in the output, with whether they take a
// value.
struct Neutral {
    // Spelled with its leading dashes, because the matching in KeptArguments tells long options
    // from short ones by them.
    const char* name;
    // When true, a bare option also swallows the argument after it, so a wrong flag here would
    // drop or keep an expression by mistake.
    bool value;
};
// An option that can change an answer must stay out of this table: Open would then accept a resume
// under a different setting. Flags without a value are compared whole, which is why -vv has its
// own entry beside -v.
constexpr Neutral kNeutral[] = {
    {"--save", true}, {"--resume", true}, {"--log", true}, {"-j", true},        {"--jobs", true},
    {"-v", false},    {"--verbose", false}, {"-vv", false}, {"-q", false},     {"--quiet", false},
    {"--progress", false}, {"--mpi", false},
};

// The arguments the record keeps: argv less the neutral options (in any of
// their spellings: "--jobs 4", "--jobs=4", "-j4", "-j 4"). After "--" every
// argument is an expression and kept.
std::vector<std::string> KeptArguments(int argc, char** argv) {
    std::vector<std::string> kept;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (ended) {
            kept.push_back(argument);
            continue;
        }
        // The "--" itself matches no neutral option, so it is kept too, and two runs that differ
        // only in it count as different.
        if (argument == "--") ended = true;
        bool neutral = false;
        for (const Neutral& option : kNeutral) {
            const std::string name = option.name;
            if (argument == name) {
                neutral = true;
                // Skips the option's value. For a last argument without one, i just passes argc
                // and the loop ends.
                if (option.value) ++i;
                break;
            }
            // Only long options take the "=" form here. The "=" is part of the tested prefix, so
            // "--jobs=4" matches "--jobs" while a longer name that merely starts the same way does
            // not.
            if (option.value && argument.rfind(name + "=", 0) == 0 && name.rfind("--", 0) == 0) {
                neutral = true;
                break;
            }
            // The attached short form: "-j4" is longer than the two characters of "-j" and starts
            // with them, so it is dropped whole and the next argument is left alone.
            if (option.value && name.size() == 2 && argument.size() > 2 && argument.rfind(name, 0) == 0 &&
                argument[1] != '-') {
                neutral = true;
                break;
            }
        }
        if (!neutral) kept.push_back(argument);
    }
    return kept;
}

// For messages and the log only; Open compares the full argument lists. An argument over 40
// characters is cut to 37 plus three dots, and the joined text likewise to 200, so ten arguments
// of 40 characters (409 with spaces) still end up as 200.
std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty()) text += ' ';
        text += argument.size() > 40 ? argument.substr(0, 37) + "..." : argument;
    }
    return text.size() > 200 ? text.substr(0, 197) + "..." : text;
}

std::string Shown(const std::string& text) {
    return "'" + (text.size() > 40 ? text.substr(0, 37) + "..." : text) + "'";
}

// SIGTERM while a record is kept: the same request as a first Ctrl-C (the
// terminal layer's count, which the polls read). A second one, or one after
// Ctrl-C, goes to the handler that was there before (the terminal's guard,
// which restores the terminal and ends the program).
struct sigaction previousTermination {};

void OnTerminate(int sig) {
    if (platform::terminal::interruptCount > 0) {
        // SIGTERM is blocked while its own handler runs, so the raised signal stays pending and
        // reaches the restored handler only once this one returns.
        sigaction(SIGTERM, &previousTermination, nullptr);
        raise(sig);
        return;
    }
    platform::terminal::interruptCount = platform::terminal::interruptCount + 1;
    platform::terminal::interruptPending = 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The log.
// ---------------------------------------------------------------------------

class Job::Log final : public pipeline::Receiver {
public:
    explicit Log(int fd) : fd_(fd) {}
    // The log owns the descriptor it was given and closes it here.
    ~Log() override { close(fd_); }

    // Borrowed, and null until Job::Receiver sets it; it has to stay alive as long as events
    // arrive.
    pipeline::Receiver* inner = nullptr;

    void Line(const std::string& text) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        // The remainder within the current second: 1512 ms since the epoch gives 512, to go with
        // the whole seconds in the stamp.
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        // UTC keeps the stamps free of jumps when local clocks change for summer time.
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char stamp[40];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
        char fraction[8];
        // Three padded digits keep the columns aligned: 7 ms is written as ".007 ".
        std::snprintf(fraction, sizeof fraction, ".%03d ", static_cast<int>(millis));
        std::string line = std::string(stamp) + fraction + text + "\n";
        std::size_t written = 0;
        // write() may take only part of the line, so the rest is sent from where it stopped. A
        // signal that arrives before anything is written gives EINTR, and the same piece is tried
        // again.
        while (written < line.size()) {
            const ssize_t n = write(fd_, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;   // a full disk costs the log, not the run
            written += static_cast<std::size_t>(n);
        }
    }

    void Receive(const pipeline::Event& event) override {
        // The event is passed on before the switch, whose cases return early; the throttling of
        // progress lines therefore affects the log alone and the inner receiver still sees every
        // event.
        if (inner != nullptr) inner->Receive(event);
        switch (event.kind) {
            case pipeline::EventKind::PieceTested:
                Line("piece tested: " + std::to_string(event.value->ToDecimal().size()) + " digits");
                return;
            case pipeline::EventKind::MethodStarted:
                Line(std::string(event.method) + " on " + std::to_string(event.value->ToDecimal().size()) +
                     " digits");
                return;
            case pipeline::EventKind::FactorFound: {
                std::string line = "factor found: ";
                line += event.value->ToDecimal();
                if (event.exponent > 1) {
                    line += '^';
                    line += std::to_string(event.exponent);
                }
                line += " by ";
                line += event.method;
                line += event.detail;
                Line(line);
                return;
            }
            case pipeline::EventKind::PrimeRecorded: {
                std::string what = event.certainty == pipeline::Certainty::Proven ? "proven" : "probable";
                if (!event.proof.empty()) what += " (" + std::string(event.proof) + ")";
                Line("prime: " + event.value->ToDecimal() + "^" + std::to_string(event.exponent) + ", " + what);
                return;
            }
            case pipeline::EventKind::Progress: {
                const std::string method(event.method);
                const auto now = Clock::now();
                // The time is measured from the last progress line logged, not the last received:
                // with events from one method at 0, 4 and 11 seconds, those at 0 and 11 are
                // logged. A change of method is logged at once.
                if (method == last_method_ &&
                    std::chrono::duration<double>(now - last_progress_).count() < kProgressEverySeconds)
                    return;
                last_method_ = method;
                last_progress_ = now;
                Line(std::string(event.text));
                return;
            }
        }
    }

private:
    int fd_;
    std::string last_method_;
    Clock::time_point last_progress_{};
};

// ---------------------------------------------------------------------------
// The job.
// ---------------------------------------------------------------------------

Job::~Job() = default;

// Returns null when no file is named. Otherwise settings receives raw pointers into the job, so
// the job must outlive every use of them. Failures to open, match or write are thrown as
// journal::Error.
std::unique_ptr<Job> Job::Open(const Files& files, int argc, char** argv, pipeline::Settings& settings) {
    if (files.save.empty() && files.resume.empty() && files.log.empty()) return nullptr;
    std::unique_ptr<Job> job(new Job);
    const std::vector<std::string> arguments = KeptArguments(argc, argv);
    if (!files.save.empty() || !files.resume.empty()) {
        // With --resume alone the record goes back to the file it came from; with both options it
        // is loaded from the resume file and written to the save file from then on.
        const std::string& written = files.save.empty() ? files.resume : files.save;
        job->journal_ = std::make_unique<journal::Journal>(files.resume.empty() ? written : files.resume);
        if (!files.resume.empty()) {
            job->journal_->Load();
            // Checked before Rename and Save, so a mismatched resume leaves both files untouched
            // by this function.
            if (job->journal_->Arguments() != arguments)
                throw journal::Error(files.resume + ": saved by a run with other arguments ('" +
                                     Joined(job->journal_->Arguments()) + "', not '" + Joined(arguments) + "')");
            job->journal_->Rename(written);
        }
        job->journal_->SetArguments(arguments);
        // Saving once before any work makes an unwritable path fail now rather than after hours of
        // computing.
        if (!job->journal_->Save())
            throw journal::Error(written + ": cannot write: " + std::strerror(errno));
        if (settings.curveRunner == nullptr) {
            job->local_ = std::make_unique<modern::LocalCurveBlockRunner>(settings.threads);
            job->journal_->SetCurveRunner(job->local_.get());
        } else {
            job->journal_->SetCurveRunner(settings.curveRunner);
        }
        // Must follow SetCurveRunner: the journal needs the real runner first, since settings now
        // hands out the journal's own in its place.
        settings.curveRunner = job->journal_->Curves();
        settings.journal = job->journal_.get();
    }
    if (!files.log.empty()) {
        // O_APPEND adds a resumed run's lines after those already in the file, and O_CLOEXEC keeps
        // the descriptor out of programs started by exec.
        const int fd = open(files.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) throw journal::Error(files.log + ": cannot open: " + std::strerror(errno));
        job->log_ = std::make_unique<Log>(fd);
        job->log_->Line("start: " + Joined(arguments));
    }
    return job;
}

// Without a record SIGTERM keeps its existing handling. Call this at most once, after the
// terminal's handler is installed: a second call would store OnTerminate as its own predecessor,
// and a repeated SIGTERM would never reach the handler that ends the program.
void Job::CatchTermination() {
    if (!journal_) return;
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the signal instead of failing with EINTR;
    // the stop comes from the polls reading the count.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &previousTermination);
}

// Without a log the caller's receiver is returned as is, so events take no detour. With one, each
// call replaces the receiver the log forwards to.
pipeline::Receiver* Job::Receiver(pipeline::Receiver* inner) {
    if (!log_) return inner;
    log_->inner = inner;
    return log_.get();
}

// Null means the value has to be computed. Indexes count from 0, while messages and the log count
// from 1. The input text is compared as well as the index, so an answer is never replayed for a
// different expression.
const journal::SavedAnswer* Job::Saved(std::uint64_t index, const std::string& input) {
    if (!journal_) return nullptr;
    const journal::SavedAnswer* saved = journal_->Answer(index);
    if (saved == nullptr) return nullptr;
    if (saved->input != input)
        throw journal::Error(journal_->Path() + ": value " + std::to_string(index + 1) + " of the saved run was " +
                             Shown(saved->input) + ", not " + Shown(input));
    if (log_) log_->Line("answer " + std::to_string(index + 1) + " from the record: " + saved->text);
    ++replayed_;
    return saved;
}

// Call this before Answered for the same value, which measures its time from began_.
void Job::Begin(std::uint64_t index, const std::string& input, std::size_t digits) {
    if (journal_) journal_->StartValue(index);
    began_ = Clock::now();
    if (log_) {
        log_->Line("value " + std::to_string(index + 1) + ": " + input + " (" + std::to_string(digits) + " digits)");
    }
}

void Job::Answered(std::uint64_t index, const std::string& input, const std::string& text, bool incomplete,
                   std::vector<std::string> certificates) {
    const double seconds = std::chrono::duration<double>(Clock::now() - began_).count();
    if (log_) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.3f", seconds);
        log_->Line("answer " + std::to_string(index + 1) + " (" + shown + " s): " + text);
    }
    if (!journal_) return;
    journal_->Answered(index, journal::SavedAnswer{input, text, incomplete, std::move(certificates)});
    // An incomplete answer is saved at once; for a complete one the journal is given the time it
    // took and SaveSoon handles the saving.
    const bool saved = incomplete ? journal_->Save() : journal_->SaveSoon(seconds);
    // A failed save does not stop the run. The first error text is kept, and Finish reports it.
    if (!saved && save_error_.empty()) save_error_ = std::strerror(errno);
}

std::string Job::Finish(int status, std::string& error) {
    if (log_) log_->Line("end: status " + std::to_string(status));
    if (!journal_) return {};
    // Save stands first in the condition so that the final write is attempted even when an earlier
    // error is already held.
    if (!journal_->Save() && save_error_.empty()) save_error_ = std::strerror(errno);
    if (!save_error_.empty()) error = journal_->Path() + ": cannot write: " + save_error_;
    const journal::WorkCount& work = journal_->Work();
    // The summary sets work taken from the record against work done in this run; without a record
    // it is empty and error is left unchanged.
    return journal_->Path() + ": from the record " + std::to_string(replayed_) + " answers, " +
           std::to_string(work.primes_replayed) + " primes, " + std::to_string(work.curves_replayed) +
           " curves, " + std::to_string(work.sieve_items_replayed) + " sieve items; run now " +
           std::to_string(work.curves_run) + " curves, " + std::to_string(work.polynomials_run) +
           " sieve polynomials";
}

}  // namespace cli_journal
