// vexolan --mpi as a user starts it: mpirun with three ranks on this one
// machine (--oversubscribe, and --allow-run-as-root when the suite runs as
// root; --bind-to none so that each rank's threads are not all bound to one
// core). The output must be byte for byte that of the one-process command
// line; a worker rank killed while it holds a block must not change the
// answer (mpirun --enable-recovery keeps the job alive, and the leader gives
// the block to another rank after its timeout or as a second copy). A
// --timeout stops the curves on every rank and the job goes on to the next
// number; Ctrl-C at mpirun ends the whole job. Without an MPI build the jobs
// are skipped with a message, and --mpi must be refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/curve_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/time_scale.h"

extern char** environ;

namespace {

using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

// 60 digits, two 30-digit primes: ECM to 15 digits, then the sieve.
constexpr const char* kBalanced60 = "150000000000000000000000000006200000000000000000000000000063";
constexpr const char* kBalanced60Line =
    "150000000000000000000000000006200000000000000000000000000063: 300000000000000000000000000007 "
    "500000000000000000000000000009\n";
// 95 digits with a 25-digit factor, which ECM finds.
constexpr const char* kFactor25 =
    "80000000000000000000000540000000000000000000000000000000000000000000204000000000000000000001377";
constexpr const char* kFactor25Line =
    "80000000000000000000000540000000000000000000000000000000000000000000204000000000000000000001377: "
    "4000000000000000000000027 20000000000000000000000000000000000000000000000000000000000000000000051\n";

// The number whose factor the curves across the ranks find in the test of
// the whole output: under the sanitizers, which run the curves several times
// slower, one of 90 digits whose 20-digit factor falls to the second ECM
// step (at curve 34) instead of the 25-digit one above.
#ifdef VEXOLAN_SANITIZED
constexpr const char* kEcmFinds = "800000000000000000380000000000000000000000000000000000000000000000002040000000000000000969";
constexpr const char* kEcmFindsLine =
    "800000000000000000380000000000000000000000000000000000000000000000002040000000000000000969: "
    "40000000000000000019 20000000000000000000000000000000000000000000000000000000000000000000051\n";
#else
constexpr const char* kEcmFinds = kFactor25;
constexpr const char* kEcmFindsLine = kFactor25Line;
#endif

bool MpiBuilt() { return VEXOLAN_MPI_BUILT != 0; }

std::vector<std::string> MpirunArguments(int ranks, bool recovery) {
    std::vector<std::string> arguments = {"--oversubscribe", "--bind-to", "none", "-np", std::to_string(ranks)};
    if (geteuid() == 0) arguments.insert(arguments.begin(), "--allow-run-as-root");
    if (recovery) arguments.insert(arguments.begin(), "--enable-recovery");
    arguments.insert(arguments.begin(), {"-x", "ASAN_OPTIONS"});
    arguments.push_back(VEXOLAN_BINARY);
    arguments.push_back("--mpi");
    return arguments;
}

// Under the sanitizers the processes that start MPI run without the leak
// check (the rest of AddressSanitizer and UndefinedBehaviorSanitizer stays
// on): the MPI libraries keep allocations to the end in components they
// load and unload themselves, which LeakSanitizer then cannot even name, so
// no suppression by library can reach them.
std::string SanitizerOptions() { return "ASAN_OPTIONS=detect_leaks=0"; }

RunResult RunJob(const std::vector<std::string>& vexolan_arguments, int ranks) {
    RunOptions options;
    options.program = VEXOLAN_MPIEXEC;
    options.arguments = MpirunArguments(ranks, false);
    options.arguments.insert(options.arguments.end(), vexolan_arguments.begin(), vexolan_arguments.end());
    options.environment = {SanitizerOptions()};
    options.timeout = std::chrono::seconds(120);
    return RunProgram("", options);
}

RunResult RunAlone(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.arguments = arguments;
    if (std::find(arguments.begin(), arguments.end(), "--mpi") != arguments.end())
        options.environment = {SanitizerOptions()};
    options.timeout = std::chrono::seconds(120);
    return RunProgram("", options);
}

TEST(Mpi, ThreeRanksPrintWhatOneProcessPrints) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    const std::vector<std::string> arguments = {"-j", "2", kBalanced60, kEcmFinds};
    const RunResult alone = RunAlone(arguments);
    ASSERT_TRUE(alone.exited) << alone.err;
    EXPECT_EQ(alone.out, std::string(kBalanced60Line) + kEcmFindsLine);
    const RunResult job = RunJob(arguments, 3);
    ASSERT_TRUE(job.exited) << job.err;
    EXPECT_EQ(job.exitCode, 0) << job.err;
    EXPECT_EQ(job.out, alone.out) << job.err;
    // The JSON form too, but for its time figures.
    const RunResult json = RunJob({"-j", "2", "--json", "-h", kEcmFinds, "2p128+1"}, 3);
    const RunResult json_alone = RunAlone({"-j", "2", "--json", "-h", kEcmFinds, "2p128+1"});
    auto masked = [](std::string text) {
        std::string out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) out += line.substr(0, line.find("\"seconds\"")) + "\n";
        return out;
    };
    EXPECT_EQ(masked(json.out), masked(json_alone.out)) << json.err;
}

TEST(Mpi, ChosenCurvesAndAnUnfactoredPartAsAlone) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    // ECM alone that finds nothing: the part stays unfactored, status 2.
    const std::vector<std::string> arguments = {"-j", "1", "--b1", "2000", "--curves", "40", kBalanced60, "91"};
    const RunResult alone = RunAlone(arguments);
    const RunResult job = RunJob(arguments, 2);
    ASSERT_TRUE(job.exited) << job.err;
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_EQ(job.exitCode, 2);
    EXPECT_EQ(job.out, alone.out);
    EXPECT_NE(job.out.find("[150000000000000000000000000006200000000000000000000000000063]"), std::string::npos);
}

// The curves run on other ranks show their lines under -v as on one process
// (their times measured where they ran); before, there were none.
TEST(Mpi, TheCurvesOfOtherRanksShowTheirLines) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    const std::vector<std::string> arguments = {"-v", "-j", "1", "--b1", "2000", "--curves", "40", kBalanced60};
    const RunResult alone = RunAlone(arguments);
    const RunResult job = RunJob(arguments, 3);
    ASSERT_TRUE(job.exited) << job.err;
    EXPECT_EQ(job.exitCode, 2) << job.err;
    EXPECT_EQ(job.out, alone.out);
    const std::vector<std::string> lines = testsupport::CurveLines(alone.err);
    ASSERT_EQ(lines.size(), 40u) << alone.err;
    EXPECT_EQ(testsupport::CurveLines(job.err), lines) << job.err;
}

// RSA-100: two 50-digit primes, far beyond a short time limit.
constexpr const char* kRsa100 =
    "1522605027922533360535618378132637429718068114961380688657908494580122963258952897654000350692006139";

TEST(Mpi, TimeoutStopsTheCurvesOnEveryRank) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    const auto begin = std::chrono::steady_clock::now();
    const RunResult job = RunJob({"-j", "1", "--timeout", "1", kRsa100, "91"}, 3);
    ASSERT_TRUE(job.exited) << job.err;
    EXPECT_EQ(job.exitCode, 2) << job.err;
    EXPECT_EQ(job.out, std::string(kRsa100) + ": [" + kRsa100 + "]\n91: 7 13\n");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, testsupport::Scaled(std::chrono::seconds(30)));
}

TEST(Mpi, InterruptAtMpirunEndsEveryRank) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    RunOptions options;
    options.program = VEXOLAN_MPIEXEC;
    options.arguments = MpirunArguments(3, false);
    for (const char* a : {"-j", "1", "91", kRsa100}) options.arguments.push_back(a);
    options.environment = {SanitizerOptions()};
    options.signalWhenSeen = "91: 7 13\n";
    options.signalToSend = SIGINT;
    options.timeout = std::chrono::seconds(60);
    const RunResult job = RunProgram("", options);
    EXPECT_TRUE(job.signalSent);
    EXPECT_FALSE(job.timedOut) << "mpirun did not end after Ctrl-C";
    EXPECT_EQ(job.out, "91: 7 13\n");
}

TEST(Mpi, OneRankAloneWithoutMpirun) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: nothing to start";
    const RunResult run = RunAlone({"--mpi", "-j", "2", kFactor25});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, kFactor25Line);
}

TEST(Mpi, RefusedWithoutAnMpiBuild) {
    if (MpiBuilt()) GTEST_SKIP() << "built with MPI: --mpi is accepted here (the refusal is checked by CI's plain build)";
    const RunResult run = RunAlone({"--mpi", "12"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("built without MPI"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------
// A worker rank killed mid-run.
// ---------------------------------------------------------------------------

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parent pid and the CPU time in clock ticks of a process, from
// /proc/PID/stat (the command name in parentheses may hold spaces).
bool ProcessStat(pid_t pid, pid_t& parent, long& ticks) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13) return false;
    parent = static_cast<pid_t>(std::stol(fields[1]));
    ticks = std::stol(fields[11]) + std::stol(fields[12]);
    return true;
}

bool DescendsFrom(pid_t pid, pid_t ancestor) {
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
        pid_t parent = 0;
        long ticks = 0;
        if (!ProcessStat(pid, parent, ticks)) return false;
        if (parent == ancestor) return true;
        pid = parent;
    }
    return false;
}

// The number of threads of a process.
int Threads(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

// The pid of the job's rank `rank` (its environment names it), or 0.
pid_t FindRank(pid_t mpirun, int rank) {
    const std::string want = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0 || !DescendsFrom(pid, mpirun)) continue;
        const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        std::istringstream entries(environment);
        std::string item;
        bool named = false;
        while (std::getline(entries, item, '\0')) named = named || item == want;
        if (named && ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("vexolan") != std::string::npos) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

// A job started with recovery whose rank 1 is killed with SIGKILL once
// plan.killNow (asked every plan.every with rank 1's process id) says so;
// mpirun itself is killed if the job has not ended within plan.limit.
struct KillPlan {
    std::function<bool(pid_t)> killNow;
    std::chrono::seconds limit{180};
    std::chrono::milliseconds every{20};
    std::vector<std::pair<std::string, std::string>> exported;   // variables every rank sees
    // Once rank 1 is killed, the job counts as over when no rank's process
    // is left for two seconds, though mpirun may stay (Open MPI's launcher
    // with --enable-recovery sometimes does, after a rank died while
    // starting, when every other rank has ended).
    bool ranksEndTheJob = false;
};

struct KilledJob {
    bool ended = false, killed = false;
    bool ranksGone = false;   // every rank ended; mpirun itself stayed
    std::string out, err;
};

KilledJob RunKillingRankOne(const std::vector<std::string>& vexolan_arguments, const KillPlan& plan) {
    KilledJob job;
    char directory[] = "/tmp/vexolan-mpi-XXXXXX";
    if (mkdtemp(directory) == nullptr) return job;
    const std::string out_path = std::string(directory) + "/out", err_path = std::string(directory) + "/err";
    std::vector<std::string> arguments = MpirunArguments(3, true);
    for (const auto& [name, value] : plan.exported) {
        arguments.insert(arguments.begin(), {"-x", name});
        setenv(name.c_str(), value.c_str(), 1);
    }
    arguments.insert(arguments.end(), vexolan_arguments.begin(), vexolan_arguments.end());
    std::vector<char*> argv = {const_cast<char*>(VEXOLAN_MPIEXEC)};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string sanitizer = SanitizerOptions();
    setenv("ASAN_OPTIONS", sanitizer.substr(sanitizer.find('=') + 1).c_str(), 1);
    pid_t mpirun = 0;
    const bool spawned = posix_spawn(&mpirun, VEXOLAN_MPIEXEC, &files, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    for (const auto& exported : plan.exported) unsetenv(exported.first.c_str());
    const auto begin = std::chrono::steady_clock::now();
    int status = 0;
    std::chrono::steady_clock::time_point gone_since{};
    while (spawned && std::chrono::steady_clock::now() - begin < plan.limit) {
        if (waitpid(mpirun, &status, WNOHANG) == mpirun) {
            job.ended = true;
            break;
        }
        if (plan.ranksEndTheJob && job.killed) {
            const bool any = FindRank(mpirun, 0) > 0 || FindRank(mpirun, 1) > 0 || FindRank(mpirun, 2) > 0;
            const auto now = std::chrono::steady_clock::now();
            if (any) gone_since = {};
            else if (gone_since == std::chrono::steady_clock::time_point{}) gone_since = now;
            else if (now - gone_since >= std::chrono::seconds(2)) {
                job.ranksGone = true;
                break;
            }
        }
        if (!job.killed) {
            const pid_t worker = FindRank(mpirun, 1);
            if (worker > 0 && plan.killNow(worker)) {
                kill(worker, SIGKILL);
                job.killed = true;
            }
        }
        std::this_thread::sleep_for(plan.every);
    }
    if (spawned && !job.ended) {
        kill(mpirun, SIGKILL);
        waitpid(mpirun, &status, 0);
    }
    job.out = ReadFile(out_path);
    job.err = ReadFile(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    rmdir(directory);
    return job;
}

TEST(Mpi, AKilledWorkerRankDoesNotChangeTheAnswer) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    // ECM alone at B1 = 150000: the 25-digit factor falls to a curve some
    // hundreds in (about four CPU seconds of blocks), so the killed rank's
    // block is most likely below the winner and must be done again.
    // Rank 1, once it serves (its pool's two threads beside MPI's three:
    // killed inside MPI's start, it would leave the others waiting there
    // for ever) and has computed for a tenth of a second since: killed.
    long serving_since = -1;   // rank 1's CPU ticks when it began to serve
    KillPlan plan;
    plan.limit = std::chrono::duration_cast<std::chrono::seconds>(testsupport::Scaled(std::chrono::seconds(120)));
    plan.killNow = [&](pid_t worker) {
        pid_t parent = 0;
        long ticks = 0;
        if (!ProcessStat(worker, parent, ticks)) return false;
        if (serving_since < 0 && Threads(worker) >= 5) serving_since = ticks;
        return serving_since >= 0 && (ticks - serving_since) * 10 >= sysconf(_SC_CLK_TCK);
    };
    const KilledJob job = RunKillingRankOne({"-j", "2", "--b1", "150000", "--curves", "3000", kFactor25}, plan);
    ASSERT_TRUE(job.ended) << "the job did not end within two minutes\n" << job.err;
    ASSERT_TRUE(job.killed) << "the job ended before rank 1 could be killed: give it more work\n" << job.out << job.err;
    EXPECT_EQ(job.out, kFactor25Line) << job.err;
}

}  // namespace

namespace {

// A rank killed inside MPI's start: the others wait there for every rank,
// and mpirun --enable-recovery does not end the job, so without the start's
// deadline (VEXOLAN_MPI_START_SECONDS, here 3 s) they would wait for ever.
// The job must end, each rank left saying why -- or, when the kill came
// after the start after all, with the right answer. (mpirun itself, with
// --enable-recovery, sometimes stays after such a start when every rank has
// ended: the ranks ending is what counts here.)
TEST(Mpi, ARankKilledWhileStartingDoesNotHoldTheOthers) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    // Rank 1 as soon as it is there, most likely inside MPI_Init.
    KillPlan plan;
    plan.killNow = [](pid_t) { return true; };
    plan.limit = std::chrono::seconds(60);
    plan.every = std::chrono::milliseconds(5);
    plan.exported = {{"VEXOLAN_MPI_START_SECONDS", "3"}};
    plan.ranksEndTheJob = true;
    const KilledJob job = RunKillingRankOne({"-j", "1", "2p127-1"}, plan);
    const std::string& out = job.out;
    const std::string& err = job.err;
    const bool killed = job.killed, ended = job.ended || job.ranksGone;
    ASSERT_TRUE(killed) << out << err;
    ASSERT_TRUE(ended) << "the job was still waiting a minute after rank 1 died\n" << err;
    // When mpirun stayed, the ranks were ended by the deadline or by Open
    // MPI itself (which then says nothing of ours); otherwise either the
    // deadline spoke or the start went through and the answer came.
    if (!job.ranksGone &&
        err.find("vexolan: --mpi: MPI did not start within 3 s (a rank may have died while starting)") ==
            std::string::npos) {
        EXPECT_EQ(out, "170141183460469231731687303715884105727: 170141183460469231731687303715884105727\n") << err;
    }
}

}  // namespace

namespace {

// --save in a job: rank 0 keeps the record, and the record serves a run
// resumed on one process (other ranks, other -j), which answers from it
// without factoring anything.
TEST(Mpi, AJobsRecordResumesOnOneProcess) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    char directory[] = "/tmp/vexolan-mpi-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string record = std::string(directory) + "/job.rec";
    const RunResult job = RunJob({"-j", "1", "--save", record, kBalanced60, "2p127-1"}, 3);
    ASSERT_TRUE(job.exited) << job.err;
    EXPECT_EQ(job.exitCode, 0) << job.err;
    EXPECT_EQ(job.out.substr(0, std::string(kBalanced60Line).size()), kBalanced60Line);
    const RunResult alone = RunAlone({"-j", "2", "-v", "--resume", record, kBalanced60, "2p127-1"});
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(alone.out, job.out);
    EXPECT_NE(alone.err.find("from the record 2 answers"), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("run now 0 curves, 0 sieve polynomials"), std::string::npos) << alone.err;
    std::remove(record.c_str());
    rmdir(directory);
}

// ECPP's strong tests of order rests go to the other ranks too (here from
// every size on: by default only from about 750 digits, where they pay);
// the certificate of a 250-digit prime (the first above 10^249) must be byte
// for byte the one-process certificate, and valid.
TEST(Mpi, ThreeRanksWriteTheOneProcessCertificate) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    char directory[] = "/tmp/vexolan-mpi-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string alone_file = std::string(directory) + "/alone.txt";
    const std::string job_file = std::string(directory) + "/job.txt";
    const std::string prime = "10p249+1291";
    const RunResult alone = RunAlone({"-j", "2", "--certificate", alone_file, prime});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    RunOptions options;
    options.program = VEXOLAN_MPIEXEC;
    options.arguments = MpirunArguments(3, false);
    options.arguments.insert(options.arguments.begin(), {"-x", "VEXOLAN_MPI_ECPP_LEAST_BITS"});
    options.arguments.insert(options.arguments.end(), {"-j", "2", "--certificate", job_file, prime});
    options.environment = {SanitizerOptions(), "VEXOLAN_MPI_ECPP_LEAST_BITS=0"};
    options.timeout = std::chrono::seconds(120);
    const RunResult job = RunProgram("", options);
    ASSERT_TRUE(job.exited) << job.err;
    EXPECT_EQ(job.exitCode, 0) << job.err;
    EXPECT_EQ(job.out, alone.out);
    const std::string certificate = ReadFile(alone_file);
    EXPECT_NE(certificate.find("step ecpp\n"), std::string::npos) << certificate.substr(0, 400);
    EXPECT_EQ(ReadFile(job_file), certificate);
    const RunResult verified = RunAlone({"--verify", job_file});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    std::remove(alone_file.c_str());
    std::remove(job_file.c_str());
    rmdir(directory);
}

}  // namespace

namespace {

// The sieve over the ranks: rank 1, killed once it has computed for a while
// after the short ECM step (so in the sieve, whose items it then holds; half
// a CPU second where the sieve takes about four),
// must not change the answer: its items are sieved by rank 0 after their
// timeout. Its CPU time in the sieve also shows that the items went out.
TEST(Mpi, AWorkerKilledInTheSieveDoesNotChangeTheAnswer) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
#ifdef VEXOLAN_SANITIZED
    const char* number = kBalanced60;
    const std::string line = kBalanced60Line;
    const long cpu_tenths = 10;
#else
    const char* number = "4311879529485435781664116133781215114832181507594018129266180913";
    const std::string line = std::string(number) + ": 51458409714286009801200349488733 83793485912728492669258169375461\n";
    const long cpu_tenths = 5;
#endif
    const RunResult alone = RunAlone({"-j", "1", number});
    ASSERT_EQ(alone.out, line);
    KillPlan plan;
    plan.killNow = [&](pid_t worker) {
        pid_t parent = 0;
        long ticks = 0;
        return ProcessStat(worker, parent, ticks) && ticks * 10 >= cpu_tenths * sysconf(_SC_CLK_TCK);
    };
    const KilledJob job = RunKillingRankOne({"-j", "1", number}, plan);
    ASSERT_TRUE(job.ended) << "the job did not end within three minutes\n" << job.err;
    ASSERT_TRUE(job.killed) << "rank 1 never computed for a second: the sieve's items did not go out\n"
                            << job.out << job.err;
    EXPECT_EQ(job.out, line) << job.err;
}

// A rank that dies with nothing to do leaves no block behind to time out:
// here rank 0 works alone (the classic methods, cut off by --timeout) while
// rank 1 is killed a second after it began to serve (its threads started:
// killed inside MPI's start it would hold the others there). The job still
// ends with the one-process answer instead of waiting for the dead rank in
// MPI's ending.
TEST(Mpi, AnIdleWorkerKilledDoesNotHoldTheEnd) {
    if (!MpiBuilt()) GTEST_SKIP() << "built without MPI: no job to run";
    const std::string seconds = testsupport::ScaledSeconds(4.0);
    const std::vector<std::string> arguments = {"-j", "2", "--classic", "--timeout", seconds,
                                                "300000000000000001940000000000000002091"};
    const RunResult alone = RunAlone(arguments);
    ASSERT_EQ(alone.out, "300000000000000001940000000000000002091: [300000000000000001940000000000000002091]\n");
    std::chrono::steady_clock::time_point serving{};
    KillPlan plan;
    plan.killNow = [&](pid_t worker) {
        const auto now = std::chrono::steady_clock::now();
        if (serving == std::chrono::steady_clock::time_point{} && Threads(worker) >= 5) serving = now;
        return serving != std::chrono::steady_clock::time_point{} && now - serving >= std::chrono::seconds(1);
    };
    const KilledJob job = RunKillingRankOne(arguments, plan);
    ASSERT_TRUE(job.ended) << "the job did not end within three minutes\n" << job.err;
    ASSERT_TRUE(job.killed) << job.out << job.err;
    EXPECT_EQ(job.out, alone.out) << job.err;
}

}  // namespace
