// Long runs on the command line: --save FILE and --resume FILE keep the
// job's record (factor/journal.h), --log FILE its events with the time.
//
// The record's arguments are the command line's, less those that change
// nothing in the output: --save, --resume and --log themselves, -j, -v,
// -vv, -q, --progress and --mpi. A run that resumes must bring the same
// ones, and each value it answers must have the input the record says;
// otherwise it stops with a message and status 1, before any work.
//
// With --save, SIGTERM is taken as Ctrl-C: the work stops at its next poll,
// the record is written, and the run ends as after Ctrl-C (status 130).
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "factor/journal.h"
#include "factor/modern/distribute.h"
#include "factor/pipeline.h"

namespace cli_journal {

struct Files {
    std::string save;     // --save: written; empty: none
    std::string resume;   // --resume: read first (and written, unless --save names another)
    std::string log;      // --log: appended to
};

class Job {
public:
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Null when no file was asked for. Reads the record to resume and
    // checks its arguments; throws journal::Error. Puts the record and its
    // curve runner into settings (in front of the runner already there, or
    // of one on settings.threads threads here).
    static std::unique_ptr<Job> Open(const Files& files, int argc, char** argv, pipeline::Settings& settings);

    // With a record: SIGTERM from now on a request to stop, as Ctrl-C is
    // (called once the terminal layer has set its handlers).
    void CatchTermination();

    // The receiver the pipeline should tell its events: the log's, in front
    // of `inner`, or `inner` itself.
    pipeline::Receiver* Receiver(pipeline::Receiver* inner);

    // Value `index` (the expressions counted from 0 in the order answered,
    // whatever their kind) with this input: its recorded answer, or null.
    // Throws journal::Error when the record's input there is another.
    const journal::SavedAnswer* Saved(std::uint64_t index, const std::string& input);
    // Its work begins / is answered (a recorded answer replayed is not
    // answered again), with the certificates written for its primes.
    void Begin(std::uint64_t index, const std::string& input, std::size_t digits);
    void Answered(std::uint64_t index, const std::string& input, const std::string& text, bool incomplete,
                  std::vector<std::string> certificates = {});

    // The run ends (status: its exit status): the record written one last
    // time. The line for -v on what the record spared and what ran, empty
    // without a record; `error` set when the record could not be written.
    std::string Finish(int status, std::string& error);

private:
    Job() = default;
    class Log;
    std::unique_ptr<journal::Journal> journal_;
    std::unique_ptr<modern::LocalCurveBlockRunner> local_;
    std::unique_ptr<Log> log_;
    std::string save_error_;
    std::uint64_t replayed_ = 0;
    std::chrono::steady_clock::time_point began_{};   // the value under way's start
};

}  // namespace cli_journal
