// The record of a long job, so that a stopped run can go on where it was.
//
// A job is a sequence of values, numbered 0, 1, ... in the order they are
// answered. The record holds:
//  - the arguments the job was started with (the front end decides which
//    count; a run that resumes must bring the same ones);
//  - for every value answered so far, its input and the answer's text, so a
//    resumed run prints it again without factoring it, and the certificates
//    written for its primes, so it writes them again without proving them;
//  - for the one value under way: the primes found in it so far (proven, or
//    probable with the test and proof finished), the ECM curve blocks that
//    ran to their end on each of its pieces (CurveBlock's fields and the
//    block's result), and the sieve's relations per piece in the sieve's own
//    text form (siqs_relations.h).
// A resumed run divides the primes out first, takes every recorded curve
// block's result instead of running it, and hands the sieve its text back
// (the sieve then goes on from the first work item missing). Every one of
// these gives the same answer as the work it replaces: the curves are
// numbered, the lowest successful curve decides, and the sieve takes its
// items in order. So the resumed run prints what an uninterrupted run
// prints, and repeats only what was under way when it stopped.
//
// The file. Text, written whole to FILE.tmp and renamed over FILE, so that a
// stop at any moment leaves either the old record or the new one:
//     vexolan journal 1
//     argument <length>            then the bytes and a newline
//     answer <value> <incomplete 0|1> <input length> <text length>
//                                  then the input, a newline, the text, a newline
//     certificate <value> <length> then the text of a certificate of that
//                                  answer's primes and a newline (after its answer line)
//     value <value> <decimal>      the value under way
//     prime <P|Q> <proof length> <decimal>     proven / probable; the proof's name follows
//     piece <id> <decimal>
//     curves <piece> <seed> <b1> <b2> <first> <count> <path> <done> <found> <curve> <stage> <factor>
//     sieve <piece> <length>       then the sieve's text and a newline
//     end <checksum>               FNV-1a 64 of every byte before this line, in hex
// A file without its end line is truncated; one whose checksum or fields do
// not check is damaged; either is refused with a message that says which.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "factor/modern/distribute.h"
#include "factor/modern/limbs.h"
#include "factor/modern/siqs.h"
#include "factor/pipeline.h"

namespace journal {

// A record that cannot be read: its message names the file and what is wrong.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SavedAnswer {
    std::string input;
    std::string text;
    bool incomplete = false;
    // The certificates the front end wrote for the value's primes (its
    // own texts, in the order written), so that a resumed run writes them
    // again without proving the primes again.
    std::vector<std::string> certificates;
};

// What the record spared and what still ran, for the account at the end.
struct WorkCount {
    std::uint64_t primes_replayed = 0;
    std::uint64_t blocks_replayed = 0, curves_replayed = 0;
    std::uint64_t blocks_run = 0, curves_run = 0;
    std::uint64_t sieve_items_replayed = 0;
    std::uint64_t polynomials_run = 0;
};

// The sieve's streams for one piece (SiqsRun's resume, save and stats).
struct SieveStreams {
    std::istream* resume = nullptr;
    std::ostream* save = nullptr;
    modern::SiqsStats* stats = nullptr;
};

class Journal {
public:
    // A record kept in `path`, empty until Load or the first answer.
    explicit Journal(std::string path);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& Path() const { return path_; }
    // Saves to another file from now on (a record resumed under a new name).
    void Rename(std::string path) { path_ = std::move(path); }

    // Reads the record; throws Error when it is missing, truncated or
    // damaged.
    void Load();

    const std::vector<std::string>& Arguments() const { return arguments_; }
    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

    // The answer recorded for value `index`, or null.
    const SavedAnswer* Answer(std::uint64_t index) const;
    // Value `index` is answered: recorded, and its work under way forgotten.
    void Answered(std::uint64_t index, SavedAnswer answer);
    // The front end's value `index` begins; a record of another value under
    // way is dropped.
    void StartValue(std::uint64_t index);

    // --- The pipeline's hooks (Settings::journal). ---
    // The value itself, as Factorize takes it (before any of its work); a
    // record of work under way on another number is dropped.
    void Value(const modern::Nat& n);
    // The primes recorded for the value under way before Value.
    std::vector<pipeline::Part> KnownPrimes();
    void PrimeFound(const pipeline::Part& prime);
    // The sieve's streams for `piece`: the relations recorded for it, and
    // where the new ones go. Valid until the next call or the next value.
    SieveStreams Sieve(const modern::Nat& piece);
    // Called from the polls of the work: writes the record once a minute.
    void Tick();

    // ECM's blocks go through this runner: a block recorded is answered from
    // the record, the others go to `inner` (another process's runner, or one
    // here), and each block that completes is recorded.
    void SetCurveRunner(modern::CurveBlockRunner* inner) { inner_ = inner; }
    modern::CurveBlockRunner* Curves();

    // Writes the record now (FILE.tmp, then renamed over FILE). False when
    // it could not be written; errno then says why.
    bool Save();
    // After an answer whose work took work_seconds: saves when that was long
    // enough to be worth keeping at once, or a second has passed since the
    // last save (often, without rewriting the file for every small value),
    // and never sooner than ten times the last save's own time after it.
    bool SaveSoon(double work_seconds);

    const WorkCount& Work() const { return work_; }

private:
    class Runner;
    struct Block {
        std::uint64_t seed, b1, b2, first, count;
        int path;
        bool operator<(const Block& o) const;
    };
    struct Sieving {
        std::uint32_t piece = 0;
        std::string before;           // the text the sieve was handed
        std::istringstream resume;
        std::ostringstream added;     // what it wrote since
        modern::SiqsStats stats;
        std::uint64_t polynomials_counted = 0;
        bool resumed_counted = false;
    };
    std::uint32_t PieceId(const modern::Nat& piece);
    void FoldSieve();
    void ForgetValue();
    std::string Text();
    void Parse(const std::string& text);

    friend class Runner;
    std::optional<modern::CurveBlockResult> Recorded(const modern::CurveBlock& block);
    void Record(const modern::CurveBlock& block, const modern::CurveBlockResult& result);

    std::string path_;
    std::vector<std::string> arguments_;
    std::map<std::uint64_t, SavedAnswer> answers_;
    // The value under way.
    std::optional<std::uint64_t> value_index_;
    std::string value_;                           // its decimal figures
    std::vector<pipeline::Part> primes_;
    std::vector<pipeline::Part> known_;           // those recorded before this run's Value
    std::vector<std::string> pieces_;             // id -> decimal
    std::map<std::uint32_t, std::map<Block, modern::CurveBlockResult>> curves_;
    std::map<std::uint32_t, std::string> sieve_text_;
    std::unique_ptr<Sieving> sieving_;
    modern::CurveBlockRunner* inner_ = nullptr;
    std::unique_ptr<Runner> runner_;
    std::chrono::steady_clock::time_point last_save_;
    double last_save_seconds_ = 0;   // how long the last save took
    WorkCount work_;
};

}  // namespace journal
