// The record of a long job (journal.h): its state in memory, its text, and
// the curve runner that answers recorded blocks from it.
//
// Reading checks the end line first (its absence means the write was cut
// short, which the rename makes impossible for our own writes, so it means a
// file cut by something else), then the checksum, then every field; the
// first fault found is the message. The text is built whole in memory and
// written in one go: the record of a value under way is at most the sieve's
// relations of one number, and the answers are one line each.
#include "factor/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace journal {
namespace {

using Clock = std::chrono::steady_clock;
// Text writes this line first and Parse insists on it as a prefix, newline included, so a changed
// number here makes existing records unreadable.
constexpr const char* kFirstLine = "vexolan journal 1";
constexpr double kSaveEverySeconds = 60.0;
constexpr double kSaveSoonSeconds = 1.0;
constexpr double kWorthSavingSeconds = 0.2;   // an answer that took this long is saved at once

// 64-bit FNV-1a: the product wraps modulo 2^64 by design, and the unsigned loop variable keeps
// bytes above 127 from being sign-extended. Changing the result in any way invalidates the end
// line of existing records.
std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Zero padding gives a fixed 16 digits (the buffer adds one for the terminating null); Parse finds
// the end line by that fixed width.
std::string Hex(std::uint64_t x) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(x));
    return buffer;
}

// Reads the record's text field by field; every fault is an Error naming the
// line.
class Reader {
public:
    // Keeps a view of the text and a reference to the path, so both must outlive the reader.
    Reader(std::string_view text, const std::string& path) : text_(text), path_(path) {}

    bool AtEnd() const { return at_ >= text_.size(); }

    // The next line's words.
    std::vector<std::string> Words() {
        // Splits at single spaces without merging them: "piece 0 91" gives three words, two spaces
        // in a row give an empty word between them, and an empty line gives one empty word. The
        // result therefore has a words[0] to look at even then.
        const std::size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) Fail("a line without its end");
        std::vector<std::string> words;
        std::string word;
        for (std::size_t i = at_; i < end; ++i) {
            if (text_[i] == ' ') {
                words.push_back(std::move(word));
                word.clear();
            } else {
                word += text_[i];
            }
        }
        words.push_back(std::move(word));
        at_ = end + 1;
        current_ = ++line_;
        return words;
    }

    // `length` bytes and the newline after them.
    std::string Bytes(std::uint64_t length) {
        // The length comes from the file, so it is compared with what is left before it is added
        // to at_; the sum then cannot wrap. With "abc\n" left, length 3 passes, while 4 fails
        // because no byte remains for the closing newline.
        if (length > text_.size() - at_ || at_ + length >= text_.size() || text_[at_ + length] != '\n')
            Fail("a field shorter than its length");
        std::string bytes(text_.substr(at_, length));
        // Errors in the field are reported at its first line, while line_ moves on past the
        // newlines inside it. With line_ at 3, the field "a\nb" sets current_ to 4 and leaves
        // line_ at 5.
        current_ = line_ + 1;
        for (char c : bytes) line_ += c == '\n' ? 1 : 0;
        at_ += length + 1;
        ++line_;
        return bytes;
    }

    // Takes plain figures only: a sign, a space or an empty word is refused. Nineteen figures
    // reach at most 10^19 - 1, which is below 2^64, so the accumulation cannot wrap.
    std::uint64_t Number(const std::string& word) {
        if (word.empty() || word.size() > 19) Fail("a bad number '" + word.substr(0, 24) + "'");
        std::uint64_t x = 0;
        for (char c : word) {
            if (c < '0' || c > '9') Fail("a bad number '" + word.substr(0, 24) + "'");
            x = x * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return x;
    }

    modern::Nat Decimal(const std::string& word) {
        std::optional<modern::Nat> n = modern::Nat::FromDecimal(word);
        if (!n) Fail("a bad number");
        return *n;
    }

    [[noreturn]] void Fail(const std::string& what) const {
        throw Error(path_ + ": damaged record (line " + std::to_string(current_) + ": " + what + ")");
    }

private:
    std::string_view text_;
    const std::string& path_;
    std::size_t at_ = 0;
    std::uint64_t line_ = 0;      // lines taken so far
    std::uint64_t current_ = 1;   // the line the fields come from
};

// Must come before the caller indexes into words; count includes the keyword at the front.
void Expect(Reader& reader, const std::vector<std::string>& words, std::size_t count) {
    if (words.size() != count) reader.Fail("a line with " + std::to_string(words.size()) + " fields, not " +
                                           std::to_string(count));
}

}  // namespace

// ---------------------------------------------------------------------------
// The runner in front of the real one.
// ---------------------------------------------------------------------------

class Journal::Runner final : public modern::CurveBlockRunner {
public:
    // The journal owns its runner through runner_, so the reference stays good for the runner's
    // life.
    explicit Runner(Journal& journal) : journal_(journal) {}

    // A recorded block is found again only when its first curve and count are equal, so the block
    // size in use decides whether an earlier record can be replayed.
    std::uint64_t CurvesPerBlock() const override {
        return journal_.inner_ != nullptr ? journal_.inner_->CurvesPerBlock() : 64;
    }

    // done returns a bound: blocks with an index at or above it are no longer wanted. Recorded
    // blocks are answered first and may lower the bound, and only the unrecorded ones below it go
    // to the inner runner. With blocks 0 to 3, of which 1 and 3 are recorded, a bound of 4 leaves
    // 0 and 2 to run; if block 1 answers with bound 2, the loop stops there and only 0 is run.
    bool Run(const std::vector<modern::CurveBlock>& blocks,
             const std::function<std::uint64_t(std::uint64_t, const modern::CurveBlockResult&)>& done,
             modern::Poll& poll) override {
        // The recorded blocks first, in order, as if they had just come in.
        std::uint64_t bound = blocks.size();
        std::vector<std::uint64_t> outer;   // inner index -> the caller's index
        for (std::uint64_t i = 0; i < blocks.size(); ++i) {
            if (i >= bound) break;
            if (std::optional<modern::CurveBlockResult> saved = journal_.Recorded(blocks[i])) {
                ++journal_.work_.blocks_replayed;
                journal_.work_.curves_replayed += saved->curves_done;
                bound = std::min<std::uint64_t>(bound, done(i, *saved));
            } else {
                outer.push_back(i);
            }
        }
        // A block put in outer early may since have fallen outside the bound. Because outer
        // ascends, this filter drops only its tail, so rest[k] and outer[k] still name the same
        // block; the callback below depends on that.
        std::vector<modern::CurveBlock> rest;
        for (std::uint64_t i : outer)
            if (i < bound) rest.push_back(blocks[i]);
        // With nothing left to run the answer is the negated poll, so a true Check makes even a
        // fully replayed call return false.
        if (rest.empty()) return !poll.Check();
        if (journal_.inner_ == nullptr) return false;
        return journal_.inner_->Run(
            rest,
            [&](std::uint64_t index, const modern::CurveBlockResult& result) {
                // A block cut short is counted below but not recorded, so a later run does it
                // again from its start. Parse relies on this when it marks each block it reads as
                // complete.
                if (result.complete) journal_.Record(rest[index], result);
                ++journal_.work_.blocks_run;
                journal_.work_.curves_run += result.curves_done;
                const std::uint64_t outer_bound = done(outer[index], result);
                // The blocks of `rest` below the caller's bound.
                std::uint64_t inner_bound = 0;
                while (inner_bound < rest.size() && outer[inner_bound] < outer_bound) ++inner_bound;
                // Translates the caller's bound into one for rest: with outer = {0, 2, 5} and a
                // caller's bound of 3, two blocks lie below it, so the inner runner gets 2.
                return inner_bound;
            },
            poll);
    }

private:
    Journal& journal_;
};

// ---------------------------------------------------------------------------
// The state.
// ---------------------------------------------------------------------------

bool Journal::Block::operator<(const Block& o) const {
    // Lexicographic over the six fields that identify a block within its piece. A field left out
    // here would make different blocks share one map entry, and one would be answered with the
    // other's result.
    if (seed != o.seed) return seed < o.seed;
    if (b1 != o.b1) return b1 < o.b1;
    if (b2 != o.b2) return b2 < o.b2;
    if (first != o.first) return first < o.first;
    if (count != o.count) return count < o.count;
    return path < o.path;
}

// Reads nothing from disk; that is Load's work. Starting the clock now means Tick waits a full
// interval before its first save.
Journal::Journal(std::string path) : path_(std::move(path)), last_save_(Clock::now()) {}
Journal::~Journal() = default;

// The pointer leads into answers_ and survives further insertions, but not a Load, which replaces
// the map.
const SavedAnswer* Journal::Answer(std::uint64_t index) const {
    const auto it = answers_.find(index);
    return it == answers_.end() ? nullptr : &it->second;
}

// Once the answer is stored, the partial work behind it has no further use, so the next record
// carries the answer instead of the primes, curves and relations.
void Journal::Answered(std::uint64_t index, SavedAnswer answer) {
    answers_[index] = std::move(answer);
    ForgetValue();
}

// Starting the index already under way, as after Load, keeps its recorded progress; a different
// index drops it.
void Journal::StartValue(std::uint64_t index) {
    if (value_index_ && *value_index_ != index) ForgetValue();
    value_index_ = index;
}

// Curves and sieve texts are keyed by positions in pieces_, so these containers have to be emptied
// together. Resetting sieving_ destroys the streams that Sieve handed out, so the sieve must be
// done with them by now.
void Journal::ForgetValue() {
    FoldSieve();   // its counts
    sieving_.reset();
    value_index_.reset();
    value_.clear();
    primes_.clear();
    known_.clear();
    pieces_.clear();
    curves_.clear();
    sieve_text_.clear();
}

// The index alone does not prove that the recorded work belongs to this number, so the decimal
// figures are compared too, and a mismatch discards the work. In either case known_ is refilled,
// so that KnownPrimes can hand the primes out again.
void Journal::Value(const modern::Nat& n) {
    std::string figures = n.ToDecimal();
    if (figures != value_) {
        // ForgetValue clears value_index_ as well, so the index is carried across the call.
        const std::optional<std::uint64_t> index = value_index_;
        ForgetValue();
        value_index_ = index;
        value_ = std::move(figures);
    }
    known_ = primes_;
}

// Hands the list over once: a second call before the next Value returns nothing. primes_ keeps its
// own copies, so the primes remain in the record.
std::vector<pipeline::Part> Journal::KnownPrimes() {
    work_.primes_replayed += known_.size();
    return std::move(known_);
}

// Keeps one entry per prime value; a repeat leaves the first one as it is. The exponent is set to
// 0 because the record's text has no field for it, and Parse does the same.
void Journal::PrimeFound(const pipeline::Part& prime) {
    for (const pipeline::Part& known : primes_)
        if (known.value == prime.value) return;
    pipeline::Part kept;
    kept.value = prime.value;
    kept.exponent = 0;
    kept.certainty = prime.certainty;
    kept.proof = prime.proof;
    primes_.push_back(std::move(kept));
}

// The id is the position in pieces_, and an unknown piece is appended, so even a lookup through
// Recorded registers it. Text writes the pieces in this order, which keeps the ids valid after a
// reload.
std::uint32_t Journal::PieceId(const modern::Nat& piece) {
    const std::string figures = piece.ToDecimal();
    for (std::size_t i = 0; i < pieces_.size(); ++i)
        if (pieces_[i] == figures) return static_cast<std::uint32_t>(i);
    pieces_.push_back(figures);
    return static_cast<std::uint32_t>(pieces_.size() - 1);
}

std::optional<modern::CurveBlockResult> Journal::Recorded(const modern::CurveBlock& block) {
    const auto piece = curves_.find(PieceId(block.n));
    if (piece == curves_.end()) return std::nullopt;
    const Block key{block.seed, block.b1, block.b2, block.first, block.count, static_cast<int>(block.path)};
    const auto it = piece->second.find(key);
    if (it == piece->second.end()) return std::nullopt;
    return it->second;
}

void Journal::Record(const modern::CurveBlock& block, const modern::CurveBlockResult& result) {
    const Block key{block.seed, block.b1, block.b2, block.first, block.count, static_cast<int>(block.path)};
    // The curves' times belong to the run that ran them, not to the record.
    modern::CurveBlockResult kept = result;
    kept.curve_reports.clear();
    curves_[PieceId(block.n)][key] = std::move(kept);
}

// Created on first use and owned by the journal; callers must not delete it.
modern::CurveBlockRunner* Journal::Curves() {
    if (!runner_) runner_ = std::make_unique<Runner>(*this);
    return runner_.get();
}

// The sieve's text so far for the piece being sieved: what it was handed
// and what it added (a new text of its own when the old one did not match).
void Journal::FoldSieve() {
    if (!sieving_) return;
    const std::string added = sieving_->added.str();
    // rfind with position 0 is a prefix test: an added text that opens with its own header is
    // complete in itself and replaces the old one.
    const bool restarted = added.rfind("vexolan siqs relations", 0) == 0;
    // Rebuilt from before and the whole of added, not appended to the last result, so folding
    // repeatedly is harmless: before "A" with added "B" gives "AB", and once added has grown to
    // "BC" it gives "ABC".
    sieve_text_[sieving_->piece] = restarted ? added : sieving_->before + added;
    const std::uint64_t polynomials = sieving_->stats.polynomials;
    // The statistics are running totals, so only the growth since the last fold is added: totals
    // of 40 and then 100 contribute 40 and 60.
    work_.polynomials_run += polynomials - sieving_->polynomials_counted;
    sieving_->polynomials_counted = polynomials;
    if (!sieving_->resumed_counted && sieving_->stats.resumed_items > 0) {
        work_.sieve_items_replayed += sieving_->stats.resumed_items;
        sieving_->resumed_counted = true;
    }
}

// The previous sieve is folded in before its streams are replaced. The returned pointers lead into
// sieving_ and hold until the next Sieve or ForgetValue; resume is set only when there is earlier
// text to read.
SieveStreams Journal::Sieve(const modern::Nat& piece) {
    FoldSieve();
    sieving_ = std::make_unique<Sieving>();
    sieving_->piece = PieceId(piece);
    sieving_->before = sieve_text_[sieving_->piece];
    sieving_->resume.str(sieving_->before);
    SieveStreams streams;
    streams.save = &sieving_->added;
    streams.stats = &sieving_->stats;
    if (!sieving_->before.empty()) streams.resume = &sieving_->resume;
    return streams;
}

void Journal::Tick() {
    // A failed save is ignored here. Since Save resets last_save_ on failure too, the next attempt
    // comes a full interval later.
    if (std::chrono::duration<double>(Clock::now() - last_save_).count() >= kSaveEverySeconds) (void)Save();
}

// True means that no write failed, not that one took place: a postponed save returns true as well.
bool Journal::SaveSoon(double work_seconds) {
    // A long record (many answers) takes a while to write: never more than
    // a tenth of the time goes into writing it.
    const double since = std::chrono::duration<double>(Clock::now() - last_save_).count();
    // A last save of 0.5 seconds, for example, holds off the next one for 5 seconds.
    const double least = 10 * last_save_seconds_;
    if (since < least) return true;
    // Cheap answers are batched: with least at 0.3 and 0.7 seconds gone, an answer that took 0.05
    // seconds waits, while one that took 0.5 is written now.
    if (work_seconds < kWorthSavingSeconds && since < std::max(kSaveSoonSeconds, least)) return true;
    return Save();
}

// ---------------------------------------------------------------------------
// The text.
// ---------------------------------------------------------------------------

std::string Journal::Text() {
    // Brings in what a running sieve has added so far, so a save in mid-sieve includes its
    // relations.
    FoldSieve();
    std::string text = std::string(kFirstLine) + "\n";
    // Free text is preceded by its byte count, so it may itself contain newlines or lines that
    // look like keywords.
    for (const std::string& argument : arguments_)
        text += "argument " + std::to_string(argument.size()) + "\n" + argument + "\n";
    for (const auto& [index, answer] : answers_) {
        text += "answer " + std::to_string(index) + " " + (answer.incomplete ? "1" : "0") + " " +
                std::to_string(answer.input.size()) + " " + std::to_string(answer.text.size()) + "\n" +
                answer.input + "\n" + answer.text + "\n";
        for (const std::string& certificate : answer.certificates)
            text += "certificate " + std::to_string(index) + " " + std::to_string(certificate.size()) + "\n" +
                    certificate + "\n";
    }
    if (value_index_ && !value_.empty()) {
        text += "value " + std::to_string(*value_index_) + " " + value_ + "\n";
        for (const pipeline::Part& prime : primes_)
            text += std::string("prime ") + (prime.certainty == pipeline::Certainty::Proven ? "P" : "Q") + " " +
                    std::to_string(prime.proof.size()) + " " + prime.value.ToDecimal() + "\n" + prime.proof + "\n";
        // Pieces precede the curves and sieve lines that refer to them, because Parse refuses an
        // id it has not yet met.
        for (std::size_t i = 0; i < pieces_.size(); ++i)
            text += "piece " + std::to_string(i) + " " + pieces_[i] + "\n";
        for (const auto& [piece, blocks] : curves_)
            for (const auto& [key, result] : blocks)
                text += "curves " + std::to_string(piece) + " " + std::to_string(key.seed) + " " +
                        std::to_string(key.b1) + " " + std::to_string(key.b2) + " " + std::to_string(key.first) +
                        " " + std::to_string(key.count) + " " + std::to_string(key.path) + " " +
                        std::to_string(result.curves_done) + " " + (result.found ? "1" : "0") + " " +
                        std::to_string(result.curve) + " " + std::to_string(result.stage) + " " +
                        (result.found ? result.factor.ToDecimal() : "0") + "\n";
        for (const auto& [piece, sieve] : sieve_text_)
            if (!sieve.empty()) text += "sieve " + std::to_string(piece) + " " + std::to_string(sieve.size()) + "\n" + sieve + "\n";
    }
    // The right side is evaluated before the append, so the checksum covers the text up to and
    // including the newline before "end". Parse hashes the same range.
    text += "end " + Hex(Fnv1a(text)) + "\n";
    return text;
}

// The record is written to a temporary file, synced and then renamed over the old one, so a
// failure on the way leaves the previous record in place. On false, errno holds the cause.
bool Journal::Save() {
    const auto began = Clock::now();
    // The destructor runs on each return path, so failed attempts also restart the clock and count
    // towards SaveSoon's limit on writing time.
    struct Timed {
        Journal& journal;
        Clock::time_point began;
        ~Timed() {
            journal.last_save_ = Clock::now();
            journal.last_save_seconds_ = std::chrono::duration<double>(journal.last_save_ - began).count();
        }
    } timed{*this, began};
    const std::string text = Text();
    const std::string temporary = path_ + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t written = 0;
    // write may take only part of the text, so the loop continues from what was accepted and
    // retries after a signal.
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so "no space" is reported for it. The
            // value is put aside because close and unlink may overwrite errno.
            const int error = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(temporary.c_str());
            errno = error;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    // The temporary file lies in the same directory, so the rename stays within one directory and
    // replaces the old record in one step.
    if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

void Journal::Load() {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error(path_ + ": cannot open: " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            throw Error(path_ + ": cannot read: " + std::strerror(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    Parse(text);
}

void Journal::Parse(const std::string& text) {
    if (text.rfind(std::string(kFirstLine) + "\n", 0) != 0)
        throw Error(path_ + ": not a record of a vexolan run");
    // The end line: "end " and 16 hex digits, the last line of the text.
    const std::size_t end = text.size() >= 22 ? text.rfind("\nend ", text.size() - 22) : std::string::npos;
    // The end line with the newline before it is 1 + 4 + 16 + 1 = 22 bytes and must close the
    // text. In a text of 100 bytes, end has to be 78, the checksum fills bytes 83 to 98, and the
    // body is the first 79 bytes.
    if (end == std::string::npos || text.size() != end + 22 || text.back() != '\n')
        throw Error(path_ + ": truncated record (no end line)");
    const std::string_view body(text.data(), end + 1);
    if (text.substr(end + 5, 16) != Hex(Fnv1a(body)))
        throw Error(path_ + ": damaged record (its checksum does not match)");

    Reader reader(body, path_);
    (void)reader.Words();   // the first line
    std::vector<std::string> arguments;
    std::map<std::uint64_t, SavedAnswer> answers;
    // Comes after the header and checksum tests, so a file that fails those leaves the value under
    // way untouched.
    ForgetValue();
    while (!reader.AtEnd()) {
        const std::vector<std::string> words = reader.Words();
        const std::string& kind = words[0];
        if (kind == "argument") {
            Expect(reader, words, 2);
            arguments.push_back(reader.Bytes(reader.Number(words[1])));
        } else if (kind == "answer") {
            Expect(reader, words, 5);
            SavedAnswer answer;
            const std::uint64_t index = reader.Number(words[1]);
            answer.incomplete = reader.Number(words[2]) != 0;
            // Two separate statements, because both reads advance the reader and the input is
            // stored ahead of the text.
            answer.input = reader.Bytes(reader.Number(words[3]));
            answer.text = reader.Bytes(reader.Number(words[4]));
            answers[index] = std::move(answer);
        } else if (kind == "certificate") {
            Expect(reader, words, 3);
            const auto answer = answers.find(reader.Number(words[1]));
            if (answer == answers.end()) reader.Fail("a certificate of no answer");
            answer->second.certificates.push_back(reader.Bytes(reader.Number(words[2])));
        } else if (kind == "value") {
            Expect(reader, words, 3);
            value_index_ = reader.Number(words[1]);
            (void)reader.Decimal(words[2]);
            value_ = words[2];
        } else if (kind == "prime") {
            Expect(reader, words, 4);
            if (words[1] != "P" && words[1] != "Q") reader.Fail("a prime neither proven nor probable");
            pipeline::Part prime;
            prime.certainty = words[1] == "P" ? pipeline::Certainty::Proven : pipeline::Certainty::Probable;
            prime.value = reader.Decimal(words[3]);
            prime.exponent = 0;
            prime.proof = reader.Bytes(reader.Number(words[2]));
            primes_.push_back(std::move(prime));
        } else if (kind == "piece") {
            Expect(reader, words, 3);
            // Ids have to run 0, 1, 2 and so on, since they are used as positions in pieces_.
            if (reader.Number(words[1]) != pieces_.size()) reader.Fail("a piece out of order");
            (void)reader.Decimal(words[2]);
            pieces_.push_back(words[2]);
        } else if (kind == "curves") {
            // Thirteen words: the keyword, the piece, six key fields, four result fields and the
            // factor, which Text writes as 0 when none was found.
            Expect(reader, words, 13);
            const std::uint64_t piece = reader.Number(words[1]);
            if (piece >= pieces_.size()) reader.Fail("curves of an unknown piece");
            Block key{reader.Number(words[2]), reader.Number(words[3]), reader.Number(words[4]),
                      reader.Number(words[5]), reader.Number(words[6]), static_cast<int>(reader.Number(words[7]))};
            modern::CurveBlockResult result;
            result.complete = true;
            result.curves_done = reader.Number(words[8]);
            result.found = reader.Number(words[9]) != 0;
            result.curve = reader.Number(words[10]);
            result.stage = static_cast<int>(reader.Number(words[11]));
            if (result.found) {
                result.factor = reader.Decimal(words[12]);
                // A recorded factor must divide its piece properly.
                const modern::Nat n = *modern::Nat::FromDecimal(pieces_[piece]);
                modern::Nat q, r;
                // For piece 91, a factor of 7 passes; 1 and 91 are refused here as trivial, and 8
                // is refused below because it leaves remainder 3.
                if (result.factor.IsOne() || result.factor >= n) reader.Fail("a factor out of range");
                modern::Nat::DivMod(n, result.factor, q, r);
                if (!r.IsZero()) reader.Fail("a factor that does not divide its piece");
            }
            curves_[static_cast<std::uint32_t>(piece)][key] = result;
        } else if (kind == "sieve") {
            Expect(reader, words, 3);
            const std::uint64_t piece = reader.Number(words[1]);
            if (piece >= pieces_.size()) reader.Fail("relations of an unknown piece");
            sieve_text_[static_cast<std::uint32_t>(piece)] = reader.Bytes(reader.Number(words[2]));
        } else {
            reader.Fail("an unknown line '" + kind.substr(0, 24) + "'");
        }
    }
    // Checked after the loop, when both the value and its primes have been read whatever their
    // order. No single line is to blame by then, so the error names none.
    if (!value_.empty()) {
        // Every recorded prime must divide the value it was found in.
        const modern::Nat value = *modern::Nat::FromDecimal(value_);
        for (const pipeline::Part& prime : primes_) {
            modern::Nat q, r;
            // Zero has to be ruled out before the division below; 1 would divide everything and
            // prove nothing.
            if (prime.value.IsOne() || prime.value.IsZero())
                throw Error(path_ + ": damaged record (a prime out of range)");
            modern::Nat::DivMod(value, prime.value, q, r);
            if (!r.IsZero()) throw Error(path_ + ": damaged record (a prime that does not divide its value)");
        }
    }
    // Reached only when the whole record has passed, so one that fails earlier leaves the previous
    // arguments and answers in place.
    arguments_ = std::move(arguments);
    answers_ = std::move(answers);
}

}  // namespace journal
