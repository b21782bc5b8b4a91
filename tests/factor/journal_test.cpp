// The job's record (factor/journal.h) at the engine's level: what a resumed
// run takes from it must give the answer the work itself gives, and must
// spare that work.
//  - ECM's blocks: a run stopped after some blocks, resumed from the saved
//    record, runs only the blocks missing and finds the same factor, curve
//    and sigma as Ecm alone; a whole step recorded runs nothing.
//  - The primes: those recorded for the value are divided out first (their
//    proof as recorded), and the factorisation is whole; a record of another
//    value is not used.
//  - The sieve: stopped and resumed from the record, it takes the saved
//    items back and finds the factor of an uninterrupted run.
//  - The file: written through FILE.tmp and renamed, nothing left beside it;
//    a file that cannot be written says so and keeps the old record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "factor/journal.h"
#include "factor/modern/distribute.h"
#include "factor/modern/ecm.h"
#include "factor/modern/siqs.h"
#include "factor/pipeline.h"
#include "factor/report.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gmp_convert.h"

namespace {

using modern::Nat;

Nat N(const char* decimal) { return *Nat::FromDecimal(decimal); }

std::string TempPath(const char* name) {
    char pattern[] = "/tmp/vexolan-record-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

// A local runner that counts the blocks it runs and, when asked, says stop
// after a number of them (as a run cut short).
class CountingRunner final : public modern::CurveBlockRunner {
public:
    explicit CountingRunner(long stop_after = -1) : local_(3, 8), stop_after_(stop_after) {}
    std::uint64_t CurvesPerBlock() const override { return 8; }
    bool Run(const std::vector<modern::CurveBlock>& blocks,
             const std::function<std::uint64_t(std::uint64_t, const modern::CurveBlockResult&)>& done,
             modern::Poll& poll) override {
        bool stopped = false;
        const bool finished = local_.Run(
            blocks,
            [&](std::uint64_t index, const modern::CurveBlockResult& r) {
                if (stopped) return std::uint64_t{0};
                ++runs;
                const std::uint64_t bound = done(index, r);
                if (stop_after_ >= 0 && runs >= stop_after_) {
                    stopped = true;
                    return std::uint64_t{0};
                }
                return bound;
            },
            poll);
        return finished && !stopped;
    }
    long runs = 0;

private:
    modern::LocalCurveBlockRunner local_;
    long stop_after_;
};

// p20 * p40: ECM finds the 20-digit factor in the 25-digit step, after
// several blocks of eight.
Nat Twenty() { return N("31415926535897932429") * N("2718281828459045235360287471352662497897"); }

modern::EcmResult EcmThrough(const Nat& n, modern::CurveBlockRunner* runner) {
    modern::NoPoll poll;
    modern::EcmOptions options;
    options.runner = runner;
    return modern::Ecm(n, modern::EcmSchedule(25), 3, poll, 2026, options);
}

TEST(Record, CurveBlocksOfAStoppedRunAreNotRunAgain) {
    const Nat n = Twenty();
    CountingRunner whole;
    const modern::EcmResult want = EcmThrough(n, &whole);
    ASSERT_TRUE(want.factor.has_value());
    ASSERT_GT(whole.runs, 3);

    const std::string path = TempPath("ecm.rec");
    {
        journal::Journal record(path);
        record.StartValue(0);
        record.Value(n);
        CountingRunner cut(3);   // stops after three blocks
        record.SetCurveRunner(&cut);
        const modern::EcmResult stopped = EcmThrough(n, record.Curves());
        EXPECT_FALSE(stopped.factor.has_value());
        ASSERT_TRUE(record.Save());
    }
    journal::Journal record(path);
    record.Load();
    record.StartValue(0);
    record.Value(n);
    CountingRunner rest;
    record.SetCurveRunner(&rest);
    const modern::EcmResult got = EcmThrough(n, record.Curves());
    ASSERT_TRUE(got.factor.has_value());
    EXPECT_EQ(*got.factor, *want.factor);
    EXPECT_EQ(got.curve, want.curve);
    EXPECT_EQ(got.sigma, want.sigma);
    EXPECT_EQ(got.stage, want.stage);
    EXPECT_EQ(rest.runs, whole.runs - 3);
    EXPECT_EQ(record.Work().blocks_replayed, 3u);

    // Everything recorded now: nothing runs.
    CountingRunner none;
    record.SetCurveRunner(&none);
    const modern::EcmResult again = EcmThrough(n, record.Curves());
    ASSERT_TRUE(again.factor.has_value());
    EXPECT_EQ(again.curve, want.curve);
    EXPECT_EQ(none.runs, 0);
}

TEST(Record, BlocksOfAnotherValueAreNotTaken) {
    const Nat n = Twenty();
    journal::Journal record(TempPath("other.rec"));
    record.StartValue(0);
    record.Value(n);
    CountingRunner first;
    record.SetCurveRunner(&first);
    ASSERT_TRUE(EcmThrough(n, record.Curves()).factor.has_value());
    // Value 1 is another number: the record of value 0's work is dropped.
    record.StartValue(1);
    record.Value(n * N("1000003"));
    record.Value(n);
    CountingRunner second;
    record.SetCurveRunner(&second);
    ASSERT_TRUE(EcmThrough(n, record.Curves()).factor.has_value());
    EXPECT_EQ(second.runs, first.runs);
}

class RecordPipeline : public vtest::EngineTest {
protected:
    pipeline::Outcome Factor(const char* decimal, const pipeline::Settings& settings) {
        auto n = std::make_unique<MPInt>(kWorkCapacity);
        EXPECT_TRUE(vtest::FromMpz(vtest::Mpz(decimal).get(), *n));
        auto start = std::make_unique<MPInt>(kWorkCapacity);
        start->SetSmall(2);
        modern::NoPoll poll;
        pipeline::Outcome outcome = pipeline::Factorize(*n, *start, settings, poll, context);
        MPAborted = false;
        return outcome;
    }
    ChannelReport lines;
    FactorContext context{lines};
};

// (2^61-1) * (2^89-1) * (2^107-1) * 3^2.
constexpr const char* kThreeMersennes =
    "2084257606271691516720375076893387693726871371319745871832574012718641401823223";

const pipeline::Part* PartOf(const pipeline::Outcome& outcome, const Nat& value) {
    for (const pipeline::Part& part : outcome.parts)
        if (part.value == value) return &part;
    return nullptr;
}

TEST_F(RecordPipeline, RecordedPrimesAreDividedOutFirst) {
    const Nat m89 = N("618970019642690137449562111");
    const Nat m107 = N("162259276829213363391578010288127");
    const std::string path = TempPath("primes.rec");
    {
        // The record of a stopped run that had found 2^89-1 (its proof named
        // so that the test sees where it came from).
        journal::Journal record(path);
        record.StartValue(4);
        record.Value(N(kThreeMersennes));
        pipeline::Part prime;
        prime.value = m89;
        prime.certainty = pipeline::Certainty::Proven;
        prime.proof = "the record's";
        record.PrimeFound(prime);
        ASSERT_TRUE(record.Save());
    }
    journal::Journal record(path);
    record.Load();
    record.StartValue(4);
    pipeline::Settings settings;
    settings.threads = 2;
    settings.journal = &record;
    const pipeline::Outcome outcome = Factor(kThreeMersennes, settings);
    EXPECT_TRUE(outcome.complete);
    ASSERT_EQ(outcome.parts.size(), 4u);
    const pipeline::Part* from_record = PartOf(outcome, m89);
    ASSERT_NE(from_record, nullptr);
    EXPECT_EQ(from_record->proof, "the record's");
    EXPECT_EQ(from_record->exponent, 1);
    const pipeline::Part* three = PartOf(outcome, Nat(3));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->exponent, 2);
    EXPECT_NE(PartOf(outcome, m107), nullptr);
    EXPECT_EQ(record.Work().primes_replayed, 1u);

    // Another value: the record's primes are not used.
    journal::Journal again(path);
    again.Load();
    again.StartValue(4);
    settings.journal = &again;
    const pipeline::Outcome other = Factor("162259276829213363391578010288127", settings);
    EXPECT_EQ(other.parts.size(), 1u);
    EXPECT_EQ(again.Work().primes_replayed, 0u);
}

TEST(Record, TheSieveResumedFromTheRecordFindsTheSameFactor) {
    // 46 digits, two balanced primes: the sieve's own work.
    const Nat n = N("1074215605920016812169633980486524253479911891");
    modern::SiqsStats whole_stats;
    modern::NoPoll poll;
    const std::optional<Nat> want = modern::SiqsFactor(n, 2, poll, 1, &whole_stats);
    ASSERT_TRUE(want.has_value());
    const std::string path = TempPath("sieve.rec");
    {
        journal::Journal record(path);
        record.StartValue(0);
        record.Value(n);
        const journal::SieveStreams streams = record.Sieve(n);
        EXPECT_EQ(streams.resume, nullptr);
        modern::SiqsRun run;
        run.save = streams.save;
        run.stats = streams.stats;
        // Stopped once twenty items are in the record's text.
        auto* text = dynamic_cast<std::ostringstream*>(streams.save);
        ASSERT_NE(text, nullptr);
        class AfterItems final : public modern::Poll {
        public:
            explicit AfterItems(std::ostringstream& text) : text_(text) {}
            bool Check() override {
                const std::string s = text_.str();
                std::size_t items = 0;
                for (std::size_t at = s.find("\nE "); at != std::string::npos; at = s.find("\nE ", at + 1)) ++items;
                return items >= 20;
            }
        private:
            std::ostringstream& text_;
        } stop(*text);
        // Stopped a few items past the repeat, or (on a busy machine, where the
    // second thread runs on before the stop is seen) finished: either way
    // the text must hold every item it took.
    (void)modern::SiqsFactor(n, 2, stop, run);
        ASSERT_TRUE(record.Save());
    }
    journal::Journal record(path);
    record.Load();
    record.StartValue(0);
    record.Value(n);
    const journal::SieveStreams streams = record.Sieve(n);
    ASSERT_NE(streams.resume, nullptr);
    modern::SiqsRun run;
    run.resume = streams.resume;
    run.save = streams.save;
    run.stats = streams.stats;
    const std::optional<Nat> got = modern::SiqsFactor(n, 2, poll, run);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *want);
    EXPECT_GE(streams.stats->resumed_items, 20u);
    EXPECT_EQ(streams.stats->resume_rejected, 0u);
}

TEST(Record, WrittenThroughATemporaryFileAndRenamed) {
    const std::string path = TempPath("file.rec");
    journal::Journal record(path);
    record.SetArguments({"--b1", "2000", "a b\nc"});
    record.Answered(0, journal::SavedAnswer{"2p89-1", "618970019642690137449562111: 618970019642690137449562111", false,
                                            {"certificate of\n2p89-1\n", ""}});
    record.Answered(2, journal::SavedAnswer{"x y", "line with\nnewline", true, {}});
    ASSERT_TRUE(record.Save());
    struct stat info {};
    EXPECT_NE(stat((path + ".tmp").c_str(), &info), 0);
    journal::Journal read(path);
    read.Load();
    EXPECT_EQ(read.Arguments(), (std::vector<std::string>{"--b1", "2000", "a b\nc"}));
    ASSERT_NE(read.Answer(2), nullptr);
    EXPECT_EQ(read.Answer(2)->text, "line with\nnewline");
    EXPECT_TRUE(read.Answer(2)->incomplete);
    EXPECT_EQ(read.Answer(1), nullptr);
    ASSERT_NE(read.Answer(0), nullptr);
    EXPECT_FALSE(read.Answer(0)->incomplete);
    // The certificates written for an answer's primes, byte for byte.
    EXPECT_EQ(read.Answer(0)->certificates, (std::vector<std::string>{"certificate of\n2p89-1\n", ""}));
    EXPECT_TRUE(read.Answer(2)->certificates.empty());

    // A record that cannot be written says so; the old one stays.
    const std::string dir = path.substr(0, path.rfind('/'));
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
        record.Answered(3, journal::SavedAnswer{"3", "3: 3", false, {}});
        errno = 0;
        EXPECT_FALSE(record.Save());
        EXPECT_EQ(errno, EACCES);
        chmod(dir.c_str(), 0700);
        journal::Journal old(path);
        old.Load();
        EXPECT_EQ(old.Answer(3), nullptr);
    }
    journal::Journal nowhere(dir + "/no/such/dir.rec");
    errno = 0;
    EXPECT_FALSE(nowhere.Save());
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace

namespace {

// The sieve's text must hold every item it took, consecutive from 0, even
// one whose A an earlier item had already (it adds no relation): a reader
// stops at the first item missing, so a gap there would cost a resumed run
// every item after it. At 42 digits with seed 158 item 26 repeats an
// earlier A, before the sieve has its relations (since A's primes are
// smaller and more, a repeat is rare: at 68 digits none of the first 600
// items with seed 1 has one).
TEST(Record, TheSievesTextHasNoGapAtARepeatedA) {
    const Nat n = N("556312986293203105964232390981458819996137");
    constexpr std::uint64_t kSeed = 158;
    std::set<std::vector<std::uint64_t>> seen;
    std::uint64_t repeated = 0;
    for (std::uint64_t item = 0; item < 600 && repeated == 0; ++item) {
        const modern::SiqsProbeResult probe = modern::SiqsProbe(n, kSeed, item, {}, 0);
        if (!seen.insert(std::vector<std::uint64_t>(probe.a.Limbs().begin(), probe.a.Limbs().end())).second)
            repeated = item;
    }
    ASSERT_GT(repeated, 0u) << "no repeated A among the first items: the test needs another number";
    std::ostringstream text;
    class PastItem final : public modern::Poll {
    public:
        PastItem(std::ostringstream& text, std::uint64_t item) : text_(text), wanted_("\nE " + std::to_string(item + 3) + "\n") {}
        bool Check() override { return text_.str().find(wanted_) != std::string::npos; }
    private:
        std::ostringstream& text_;
        std::string wanted_;
    } stop(text, repeated);
    modern::SiqsRun run;
    run.save = &text;
    run.seed = kSeed;
    // Stopped a few items past the repeat, or (on a busy machine, where the
    // second thread runs on before the stop is seen) finished: either way
    // the text must hold every item it took.
    (void)modern::SiqsFactor(n, 2, stop, run);
    std::istringstream lines(text.str());
    std::string line;
    std::uint64_t next = 0;
    while (std::getline(lines, line))
        if (line.rfind("E ", 0) == 0) {
            ASSERT_EQ(line, "E " + std::to_string(next));
            ++next;
        }
    EXPECT_GT(next, repeated + 1);
}

}  // namespace
