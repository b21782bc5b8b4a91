// The history file as a user at a terminal meets it: whatever lies at
// ~/.vexolan_history (a FIFO, a read-only file, a symbolic link, a file with a
// line of a gigabyte, a hard link at a temporary's name beside it; also a
// FIFO at the line editor's ~/.editrc),
// the program starts at once, a session runs, and no file changes but the
// history it may write. Also: the terminal harness gives every program a HOME
// of its own, so that no test touches the user's own history.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PtyProcess;

// Long enough for a loaded machine and the sanitizer build; the faults this
// catches (a start-up that waits for a FIFO's writer) never end by themselves.
constexpr auto kPatience = 30s;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The peak resident memory of a running process, in KB (0 when unknown).
long PeakResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Each row makes its home, types a line at the first prompt (the up arrow
// recalls the history's last line where there is one), and then states
// what the home holds after the session.
struct HistoryCase {
    const char* name;
    void (*make)(const fs::path& home);
    std::string keys;       // typed at the first prompt, before RETURN
    std::string evaluated;  // the line the program then shows, as evaluated
    // Every file of the home afterwards (a link's name maps to "-> target",
    // a FIFO's to "fifo"), with its content and, for "history", its mode.
    std::map<std::string, std::string> after;
    mode_t historyMode;  // 0: not checked
};

const std::string kUp = "\x1b[A";

const HistoryCase kHistoryCases[] = {
    {"Fifo", [](const fs::path& h) { ASSERT_EQ(mkfifo((h / ".vexolan_history").c_str(), 0600), 0); },
     "12", "12", {{".vexolan_history", "fifo"}}, 0},
    {"HardLinkAtTheOldTemporaryName",
     [](const fs::path& h) {
         WriteText(h / "other", "mine\n");
         fs::create_hard_link(h / "other", h / ".vexolan_history.new");
     },
     "12", "12",
     {{".vexolan_history", "12\nq\n"}, {".vexolan_history.new", "mine\n"}, {"other", "mine\n"}}, 0600},
    {"ReadOnlyFile",
     [](const fs::path& h) {
         WriteText(h / ".vexolan_history", "2p5\n");
         fs::permissions(h / ".vexolan_history", fs::perms::owner_read | fs::perms::group_read);
     },
     kUp, "2^5", {{".vexolan_history", "2p5\n"}}, 0440},
    {"ModeKept",
     [](const fs::path& h) {
         WriteText(h / ".vexolan_history", "2p5\n");
         fs::permissions(h / ".vexolan_history",
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
     },
     kUp, "2^5", {{".vexolan_history", "2p5\nq\n"}}, 0640},
    {"SymlinkWrittenThrough",
     [](const fs::path& h) {
         fs::create_directory(h / "dotfiles");
         WriteText(h / "dotfiles" / "history", "2p5\n");
         fs::create_symlink("dotfiles/history", h / ".vexolan_history");
     },
     kUp, "2^5", {{".vexolan_history", "-> dotfiles/history"}, {"dotfiles/history", "2p5\nq\n"}}, 0},
    {"SymlinkToNothingLeftAlone",
     [](const fs::path& h) { fs::create_symlink("nowhere", h / ".vexolan_history"); }, "12", "12",
     {{".vexolan_history", "-> nowhere"}}, 0},
    // The line editor's own settings file is read only when it is a
    // regular file, for the same reason.
    {"EditorSettingsFifo", [](const fs::path& h) { ASSERT_EQ(mkfifo((h / ".editrc").c_str(), 0600), 0); }, "12",
     "12", {{".editrc", "fifo"}, {".vexolan_history", "12\nq\n"}}, 0600},
    // 1 GB of one line (sparse: no disk), between two lines worth keeping:
    // only the file's end is read (the last 1000 lines at their longest), so
    // the line before it is gone.
    {"GiantLine",
     [](const fs::path& h) {
         std::ofstream file(h / ".vexolan_history", std::ios::binary);
         file << "2p5\n";
         file.seekp(std::streamoff{1} << 30, std::ios::beg);
         file << "\n2p6\n";
     },
     kUp, "2^6", {{".vexolan_history", "2p6\nq\n"}}, 0},
};

void PrintTo(const HistoryCase& c, std::ostream* out) { *out << c.name; }

// Every entry below the home, as the rows state them.
std::map<std::string, std::string> HomeContents(const fs::path& home) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        const std::string name = entry.path().lexically_relative(home).string();
        const fs::file_status status = fs::symlink_status(entry.path());
        if (fs::is_symlink(status))
            found[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (fs::is_fifo(status))
            found[name] = "fifo";
        else if (fs::is_regular_file(status))
            found[name] = ReadFile(entry.path());
    }
    return found;
}

class HistoryAtTheTerminal : public testing::TestWithParam<HistoryCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vexolan-history-pty-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        home_ = directory_ / "home";
        fs::create_directory(home_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
    fs::path directory_;
    fs::path home_;
};

TEST_P(HistoryAtTheTerminal, StartsAtOnceAndChangesNoOtherFile) {
    if (!testsupport::ProgramHasLineEditor())
        GTEST_SKIP() << "built without the line editor library: no history file is read or written";
    const HistoryCase& c = GetParam();
    c.make(home_);
    if (HasFatalFailure()) return;
    testsupport::PtyOptions options;
    options.workingDirectory = directory_.string();
    options.environment = {"TERM=xterm", "HOME=" + home_.string()};
    PtyProcess program(testsupport::ProgramPath(), {}, options);
    ASSERT_TRUE(program.Started()) << program.StartError();
    ASSERT_TRUE(program.WaitFor("Number to factor: ", kPatience)) << "no prompt: " << program.PlainOutput();
    ASSERT_TRUE(program.WaitFor("? ", kPatience)) << program.PlainOutput();
    program.Write(c.keys + "\r");
    ASSERT_TRUE(program.WaitFor("\n" + c.evaluated + "\n= ", kPatience)) << program.PlainOutput();
    ASSERT_TRUE(program.WaitFor("End of factoring", kPatience)) << program.PlainOutput();
    ASSERT_TRUE(program.WaitFor("? ", kPatience)) << program.PlainOutput();
    const long peakKb = PeakResidentKb(program.Pid());
    program.Write("q\r");
    auto status = program.WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << program.PlainOutput();
    EXPECT_TRUE(status->exited && status->code == 0) << program.PlainOutput();
    EXPECT_EQ(HomeContents(home_), c.after);
    if (c.historyMode != 0) {
        struct stat info {};
        ASSERT_EQ(lstat((home_ / ".vexolan_history").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.historyMode);
    }
    // A history read whole would hold the 1 GB line at least once.
    EXPECT_LT(peakKb, 160 * 1024) << "peak resident memory in KB";
}

INSTANTIATE_TEST_SUITE_P(Homes, HistoryAtTheTerminal, testing::ValuesIn(kHistoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A regular ~/.editrc is still read: Ctrl-T bound there to type a 7.
TEST(EditorSettings, ARegularFileIsRead) {
    if (!testsupport::ProgramHasLineEditor()) GTEST_SKIP() << "built without the line editor library";
    std::string pattern = (fs::temp_directory_path() / "vexolan-editrc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path home = pattern;
    WriteText(home / ".editrc", "bind -s ^T 7\n");
    {
        testsupport::PtyOptions options;
        options.workingDirectory = home.string();
        options.environment = {"TERM=xterm", "HOME=" + home.string()};
        options.unset = {"EDITRC"};
        PtyProcess program(testsupport::ProgramPath(), {}, options);
        ASSERT_TRUE(program.Started()) << program.StartError();
        // The prompt itself: the banner has a "? " of its own ("? => Help").
        ASSERT_TRUE(program.WaitFor("Number to factor: ", kPatience)) << program.PlainOutput();
        ASSERT_TRUE(program.WaitFor("? ", kPatience)) << program.PlainOutput();
        program.Write("1\x14" "2\r");
        EXPECT_TRUE(program.WaitFor("\n172\n= ", kPatience)) << program.PlainOutput();
        ASSERT_TRUE(program.WaitFor("? ", kPatience)) << program.PlainOutput();
        program.Write("q\r");
        EXPECT_TRUE(program.WaitExit(kPatience).has_value());
    }
    std::error_code ec;
    fs::remove_all(home, ec);
}

// A program started on the harness's terminal without a HOME of the test's
// choosing gets a fresh empty one, gone with the harness.
TEST(PtyHarness, GivesTheProgramAHomeOfItsOwn) {
    const char* userHome = std::getenv("HOME");
    std::string ownHome;
    {
        PtyProcess shell("/bin/sh", {"-c", "echo \"home=[$HOME]\"; ls -A \"$HOME\" | wc -l"});
        ASSERT_TRUE(shell.Started()) << shell.StartError();
        ownHome = shell.OwnHome();
        ASSERT_FALSE(ownHome.empty());
        ASSERT_TRUE(shell.WaitFor("home=[" + ownHome + "]\n0\n", kPatience)) << shell.PlainOutput();
        EXPECT_TRUE(fs::is_directory(ownHome));
        if (userHome != nullptr) {
            EXPECT_NE(ownHome, userHome);
        }
        shell.WaitExit(kPatience);
    }
    EXPECT_FALSE(fs::exists(ownHome)) << "removed with the harness";
    testsupport::PtyOptions chosen;
    chosen.environment = {"HOME=/nonexistent"};
    PtyProcess withHome("/bin/sh", {"-c", "echo \"home=[$HOME]\""}, chosen);
    EXPECT_TRUE(withHome.OwnHome().empty());
    EXPECT_TRUE(withHome.WaitFor("home=[/nonexistent]", kPatience)) << withHome.PlainOutput();
}

}  // namespace
