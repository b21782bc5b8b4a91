// --save, --resume and --log as a user meets them: a job stopped (SIGTERM,
// taken as Ctrl-C; SIGKILL, with no chance to write anything more) and
// resumed with the same arguments prints exactly what the job run at one go
// prints, and the work it counts (ECM curves and sieve polynomials run, from
// the -v account at the end) shows that nothing finished was done again. A
// resumed run with other arguments or other input, and a record truncated,
// damaged or missing, are refused with a message and status 1 before any
// work. The log has one timestamped line per event. With a record, ECM alone
// (--b1) runs its curves in blocks, and -v still shows a line per curve.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/curve_lines.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

// Two balanced semiprimes: the first is answered and recorded while the
// second is still being sieved when the stop comes. Smaller under the
// sanitizers, whose build is several times slower.
#ifdef VEXOLAN_SANITIZED
constexpr const char* kFirst = "82322187708008522099338522686736885926881757781241";          // 50 digits
constexpr const char* kSecond = "4142057783004791803676817216795850756489365598842562887049";  // 58 digits
#else
constexpr const char* kFirst = "4142057783004791803676817216795850756489365598842562887049";   // 58 digits
constexpr const char* kSecond = "39578775661833127730193671353932180794563295267481294796857407";  // 62 digits
#endif

std::string Directory() {
    char pattern[] = "/tmp/vexolan-journal-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

RunResult Vexolan(const std::vector<std::string>& arguments, const std::string& input = "") {
    RunOptions options;
    options.arguments = arguments;
    options.timeout = std::chrono::seconds(240);
    return RunProgram(input, options);
}

// The program started in the background by a shell, which sends `signal`
// once standard output (to outPath; standard error to outPath.err) has its
// first line and `delay` seconds more have passed, and waits for it.
RunResult StoppedAfterFirstLine(const std::vector<std::string>& arguments, const char* signal, const char* delay,
                                const std::string& outPath) {
    std::string command = "'" + std::string(VEXOLAN_BINARY) + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " > '" + outPath + "' 2> '" + outPath + ".err' & pid=$!; "
               "while ! grep -q : '" + outPath + "' && kill -0 $pid 2>/dev/null; do sleep 0.02; done; "
               "sleep " + std::string(delay) + "; kill -" + signal + " $pid; wait $pid; echo status $?";
    RunOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", command};
    options.timeout = std::chrono::seconds(240);
    return RunProgram("", options);
}

// "... run now 120 curves, 45040 sieve polynomials": their sum.
long WorkRun(const std::string& err) {
    const std::size_t at = err.find("run now ");
    if (at == std::string::npos) return -1;
    long curves = 0, polynomials = 0;
    if (std::sscanf(err.c_str() + at, "run now %ld curves, %ld sieve polynomials", &curves, &polynomials) != 2)
        return -1;
    return curves + polynomials;
}

// "2026-12-25 03:41:07.512 ": the log's time stamp at the start of a line.
bool Stamped(const std::string& line) {
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    return true;
}

// The first lines of the job's output and its work, run at one go.
struct Whole {
    std::string out;
    long work = -1;
};

const Whole& WholeJob() {
    static const Whole whole = [] {
        const std::string dir = Directory();
        const RunResult run = Vexolan({"-j", "2", "-v", "--save", dir + "/whole.rec", kFirst, kSecond});
        Whole w;
        w.out = run.out;
        w.work = WorkRun(run.err);
        return w;
    }();
    return whole;
}

TEST(Journal, StoppedByTermAndResumedPrintsTheWholeJobsOutputWithoutRepeatingWork) {
    const Whole& whole = WholeJob();
    ASSERT_GT(whole.work, 0);
    ASSERT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), 2) << whole.out;
    const std::string dir = Directory();
    const std::string record = dir + "/job.rec";
    const RunResult stopped =
        StoppedAfterFirstLine({"-j", "2", "-v", "--save", record, kFirst, kSecond}, "TERM", "0.5", dir + "/out");
    const std::string first = Read(dir + "/out.err");
    ASSERT_NE(stopped.out.find("status 130"), std::string::npos) << stopped.out << first;
    const long stoppedWork = WorkRun(first);
    ASSERT_GE(stoppedWork, 0) << first;

    const RunResult resumed = Vexolan({"-j", "2", "-v", "--resume", record, kFirst, kSecond});
    ASSERT_TRUE(resumed.exited) << resumed.err;
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out, whole.out);
    EXPECT_NE(resumed.err.find("from the record 1 answers"), std::string::npos) << resumed.err;
    const long resumedWork = WorkRun(resumed.err);
    // The first value is not factored again, and what the stopped run
    // finished (its curve blocks, its sieve items) is not run again: the two
    // runs together do the work of one, but for the items under way at the
    // stop.
    EXPECT_LT(resumedWork, whole.work);
    EXPECT_LE(stoppedWork + resumedWork, whole.work + whole.work / 20) << first << resumed.err;
}

TEST(Journal, KilledAfterAnAnswerAndResumedTakesTheAnswerFromTheRecord) {
    const Whole& whole = WholeJob();
    const std::string dir = Directory();
    const std::string record = dir + "/job.rec";
    const RunResult killed =
        StoppedAfterFirstLine({"-j", "2", "--save", record, kFirst, kSecond}, "KILL", "0", dir + "/out");
    EXPECT_NE(killed.out.find("status 137"), std::string::npos) << killed.out;
    const RunResult resumed = Vexolan({"-j", "2", "-v", "--resume", record, kFirst, kSecond});
    ASSERT_TRUE(resumed.exited) << resumed.err;
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_EQ(resumed.out, whole.out);
    EXPECT_NE(resumed.err.find("from the record 1 answers"), std::string::npos) << resumed.err;
    EXPECT_LT(WorkRun(resumed.err), whole.work);
}

TEST(Journal, AFinishedJobResumedAnswersFromTheRecordAlone) {
    const std::string dir = Directory();
    const std::string record = dir + "/job.rec";
    // Small values are factored again (they cost nothing); the large ones
    // come from the record, incomplete ones (status 2) as well.
    const std::vector<std::string> arguments = {"--save", record, "-v", "--b1", "2000", "--curves", "8", "91",
                                                "2p89-1", kFirst};
    const RunResult first = Vexolan(arguments);
    ASSERT_EQ(first.exitCode, 2) << first.err;
    const RunResult again = Vexolan({"--resume", record, "-v", "--b1", "2000", "--curves", "8", "91", "2p89-1", kFirst});
    EXPECT_EQ(again.exitCode, 2) << again.err;
    EXPECT_EQ(again.out, first.out);
    EXPECT_NE(again.err.find("from the record 2 answers"), std::string::npos) << again.err;
    EXPECT_EQ(WorkRun(again.err), 0) << again.err;
}

TEST(Journal, OptionsThatChangeNoOutputMayDifferOnResume) {
    const std::string dir = Directory();
    const std::string record = dir + "/job.rec";
    const RunResult first = Vexolan({"--save", record, "-j", "2", "2p89-1"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    for (const std::vector<std::string>& neutral :
         {std::vector<std::string>{"-j4"}, {"--jobs=3"}, {"-j", "1"}, {"-q"}, {"-vv"}, {"--progress"},
          {"--log", dir + "/log"}, {"--save", dir + "/other.rec"}}) {
        std::vector<std::string> arguments = {"--resume", record};
        arguments.insert(arguments.end(), neutral.begin(), neutral.end());
        arguments.push_back("2p89-1");
        const RunResult again = Vexolan(arguments);
        EXPECT_EQ(again.exitCode, 0) << neutral[0] << ": " << again.err;
        EXPECT_EQ(again.out, first.out) << neutral[0];
    }
    // --save under another name wrote the record there too.
    const RunResult other = Vexolan({"--resume", dir + "/other.rec", "2p89-1"});
    EXPECT_EQ(other.exitCode, 0) << other.err;
}

TEST(Journal, OtherArgumentsOrOtherInputAreRefused) {
    const std::string dir = Directory();
    const std::string record = dir + "/job.rec";
    ASSERT_EQ(Vexolan({"--save", record, "2p89-1", "2p107-1"}).exitCode, 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {{"2p89-1"}, "", "saved by a run with other arguments ('2p89-1 2p107-1', not '2p89-1')"},
        {{"--exponents", "2p89-1", "2p107-1"}, "", "saved by a run with other arguments"},
        {{"2p107-1", "2p89-1"}, "", "saved by a run with other arguments"},
        {{"--json", "2p89-1", "2p107-1"}, "", "saved by a run with other arguments"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--resume", record};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = Vexolan(arguments, c.input);
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("vexolan: " + record + ": " + c.message), std::string::npos) << run.err;
    }
    // The same arguments, other input at the same place.
    const std::string piped = dir + "/piped.rec";
    ASSERT_EQ(Vexolan({"--save", piped, "-"}, "2p89-1 2p107-1\n").exitCode, 0);
    const RunResult other = Vexolan({"--resume", piped, "-"}, "2p89-1 2p127-1\n");
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.err.find(piped + ": value 2 of the saved run was '2p107-1', not '2p127-1'"), std::string::npos)
        << other.err;
    // The first answer, which matched, was printed before the mismatch.
    EXPECT_EQ(other.out, "618970019642690137449562111: 618970019642690137449562111\n");
}

TEST(Journal, TruncatedDamagedOrMissingRecordsAreRefused) {
    const std::string dir = Directory();
    const std::string record = dir + "/job.rec";
    ASSERT_EQ(Vexolan({"--save", record, "2p89-1", "2p107-1"}).exitCode, 0);
    const std::string good = Read(record);
    ASSERT_GT(good.size(), 100u);
    std::string flipped = good;
    flipped[good.find("618970019642690137449562111") + 3] ^= 1;
    std::string badField = "vexolan journal 1\nanswer x 0 1 1\na\nb\n";
    {
        // A well-formed end line over a body with a bad field.
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (unsigned char c : badField) h = (h ^ c) * 0x100000001b3ULL;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
        badField += std::string("end ") + hex + "\n";
    }
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"cut in the middle", good.substr(0, good.size() / 2), "truncated record (no end line)"},
        {"its last byte cut", good.substr(0, good.size() - 1), "truncated record (no end line)"},
        {"empty", "", "not a record of a vexolan run"},
        {"another file", "hello\n", "not a record of a vexolan run"},
        {"a figure changed", flipped, "damaged record (its checksum does not match)"},
        {"a bad field", badField, "damaged record (line 2: a bad number 'x')"},
    };
    for (const Case& c : cases) {
        Write(record, c.text);
        const RunResult run = Vexolan({"--resume", record, "2p89-1", "2p107-1"});
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_NE(run.err.find(std::string("vexolan: ") + record + ": " + c.message), std::string::npos)
            << c.name << ": " << run.err;
        // The refused record is left as it was.
        EXPECT_EQ(Read(record), c.text) << c.name;
    }
    const RunResult missing = Vexolan({"--resume", dir + "/none.rec", "2p89-1"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("none.rec: cannot open: No such file or directory"), std::string::npos) << missing.err;
    const RunResult unwritable = Vexolan({"--save", dir + "/no/such/dir.rec", "2p89-1"});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_NE(unwritable.err.find("dir.rec: cannot write: No such file or directory"), std::string::npos)
        << unwritable.err;
}

TEST(Journal, TheLogHasTheEventsWithTheirTimes) {
    const std::string dir = Directory();
    const std::string log = dir + "/run.log";
    const RunResult run = Vexolan({"--log", log, "2p89-1", "91"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");   // the log goes to its file alone
    const std::string text = Read(log);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(Stamped(line)) << line;
    }
    EXPECT_GE(count, 5) << text;
    for (const char* wanted : {"start: 2p89-1 91", "value 1: 2p89-1 (27 digits)",
                               "prime: 618970019642690137449562111^1, proven", "answer 1 (",
                               ": 618970019642690137449562111: 618970019642690137449562111", "end: status 0"})
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted << "\n" << text;
    // Appended to, not replaced, by the next run.
    ASSERT_EQ(Vexolan({"--log", log, "2p61-1"}).exitCode, 0);
    EXPECT_EQ(Read(log).rfind(text, 0), 0u);
}

}  // namespace

namespace {

// ECM alone with a record runs its curves in blocks; -v must still show
// every curve's line, as without the record (before, none at all).
TEST(Journal, TheCurvesOfEcmAloneShowTheirLinesWithARecord) {
    const std::string directory = Directory();
    const std::vector<std::string> arguments = {"-v", "-j", "2", "--b1", "2000", "--curves", "20",
                                                "150000000000000000000000000006200000000000000000000000000063"};
    const RunResult alone = Vexolan(arguments);
    std::vector<std::string> saving = arguments;
    saving.insert(saving.begin(), {"--save", directory + "/job"});
    const RunResult saved = Vexolan(saving);
    ASSERT_EQ(alone.exitCode, 2) << alone.err;
    ASSERT_EQ(saved.exitCode, 2) << saved.err;
    EXPECT_EQ(saved.out, alone.out);
    const std::vector<std::string> lines = testsupport::CurveLines(alone.err);
    ASSERT_EQ(lines.size(), 20u) << alone.err;
    EXPECT_EQ(testsupport::CurveLines(saved.err), lines) << saved.err;
    EXPECT_NE(saved.err.find("Expected curves"), std::string::npos) << saved.err;
    std::remove((directory + "/job").c_str());
    rmdir(directory.c_str());
}

}  // namespace

namespace {

// --certificate with a record: the values a resumed run takes from the
// record get their certificates too (the record keeps the texts written),
// so the file is the one the first run wrote. Before, it held only those of
// values factored in the resumed run: here none.
TEST(Journal, AResumedRunWritesTheCertificatesOfRecordedValues) {
    const std::string dir = Directory();
    const std::string record = dir + "/job.rec", certificates = dir + "/primes.cert";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::vector<std::string> arguments = {"--certificate", certificates, "2p89-1", kFirst};
        if (json) arguments.insert(arguments.begin(), "--json");
        std::vector<std::string> saving = arguments, resuming = arguments;
        saving.insert(saving.begin(), {"--save", record});
        resuming.insert(resuming.begin(), {"-v", "--resume", record});
        const RunResult first = Vexolan(saving);
        ASSERT_EQ(first.exitCode, 0) << first.err;
        const std::string written = Read(certificates);
        ASSERT_NE(written, "");
        std::remove(certificates.c_str());
        const RunResult again = Vexolan(resuming);
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_NE(again.err.find("from the record 2 answers"), std::string::npos) << again.err;
        EXPECT_EQ(again.out, first.out);
        EXPECT_EQ(Read(certificates), written);
        const RunResult checked = Vexolan({"--verify", certificates});
        EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
        std::remove(record.c_str());
    }
}

}  // namespace
