// The history file of the line editor: which lines are kept, the bound, the
// file's form, the homes where no file can be written, and what is at the
// path when it is not a plain file of ours (a FIFO, a link, a read-only file,
// a hard link at a temporary's name, a line of any length).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_editor.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class HistoryFile : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vexolan-history-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
    fs::path File() const { return directory_ / ".vexolan_history"; }
    fs::path directory_;
};

std::vector<std::string> Lines(const platform::LineHistory& history) {
    return {history.Lines().begin(), history.Lines().end()};
}

struct AddCase {
    const char* name;
    std::vector<std::string> typed;
    std::vector<std::string> kept;
};

const AddCase kAddCases[] = {
    {"EveryLine", {"2p127-1", "9r8", "q"}, {"2p127-1", "9r8", "q"}},
    {"BlankLinesDropped", {"", "   ", "12"}, {"12"}},
    {"SameLineTwiceRunningKeptOnce", {"12", "12", "13", "12"}, {"12", "13", "12"}},
    {"LeadingBlanksKept", {"  12"}, {"  12"}},
};

void PrintTo(const AddCase& c, std::ostream* out) { *out << c.name; }

class HistoryAdd : public testing::TestWithParam<AddCase> {};

TEST_P(HistoryAdd, KeepsTheLinesWorthRecalling) {
    platform::LineHistory history("");
    for (const auto& line : GetParam().typed) history.Add(line);
    EXPECT_EQ(Lines(history), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Lines, HistoryAdd, testing::ValuesIn(kAddCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryBound, OldestLinesGo) {
    platform::LineHistory history("", 3);
    for (const char* line : {"1", "2", "3", "4", "5"}) history.Add(line);
    EXPECT_EQ(Lines(history), (std::vector<std::string>{"3", "4", "5"}));
    EXPECT_EQ(platform::LineHistory::kMaxLines, 1000u);
}

TEST_F(HistoryFile, SavedAndLoadedAsPlainLines) {
    platform::LineHistory first(File().string());
    first.Add("2p10");
    first.Add("5*(2+3)/2-3^(2!)");
    ASSERT_TRUE(first.Save());
    EXPECT_EQ(ReadFile(File()), "2p10\n5*(2+3)/2-3^(2!)\n");
    EXPECT_FALSE(fs::exists(File().string() + ".new")) << "no file left beside it";
    platform::LineHistory second(File().string());
    second.Load();
    EXPECT_EQ(Lines(second), (std::vector<std::string>{"2p10", "5*(2+3)/2-3^(2!)"}));
}

TEST_F(HistoryFile, LoadKeepsTheLastLinesAndSavesThemBounded) {
    std::ofstream(File()) << "1\r\n2\n\n3\n3\n4\n5";  // CR LF, a blank, a repeat, no last line end
    platform::LineHistory history(File().string(), 3);
    history.Load();
    EXPECT_EQ(Lines(history), (std::vector<std::string>{"3", "4", "5"}));
    history.Add("6");
    ASSERT_TRUE(history.Save());
    EXPECT_EQ(ReadFile(File()), "4\n5\n6\n");
}

TEST_F(HistoryFile, MissingFileLoadsNothing) {
    platform::LineHistory history(File().string());
    history.Load();
    EXPECT_TRUE(history.Lines().empty());
    EXPECT_FALSE(fs::exists(File())) << "loading creates nothing";
}

struct UnwritableCase {
    const char* name;
    std::string path;  // relative to the test directory; "" for no path at all
};

const UnwritableCase kUnwritableCases[] = {
    {"NoPath", ""},
    {"DirectoryMissing", "missing/.vexolan_history"},
    {"HomeIsAFile", "file/.vexolan_history"},
    {"PathIsADirectory", "directory"},
};

void PrintTo(const UnwritableCase& c, std::ostream* out) { *out << c.name; }

class HistoryUnwritable : public HistoryFile, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(HistoryUnwritable, SaveFailsQuietlyAndLeavesNothing) {
    std::ofstream(directory_ / "file") << "x\n";
    fs::create_directory(directory_ / "directory");
    std::string path = GetParam().path.empty() ? "" : (directory_ / GetParam().path).string();
    platform::LineHistory history(path);
    history.Add("12");
    EXPECT_FALSE(history.Save());
    EXPECT_FALSE(fs::exists(directory_ / "missing"));
    EXPECT_EQ(ReadFile(directory_ / "file"), "x\n");
    EXPECT_TRUE(fs::is_directory(directory_ / "directory"));
    EXPECT_FALSE(fs::exists(directory_ / "directory.new"));
}

INSTANTIATE_TEST_SUITE_P(Paths, HistoryUnwritable, testing::ValuesIn(kUnwritableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a directory holds, by name.
std::set<std::string> Names(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

fs::perms Mode(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::mask; }

// What may be at the history path, what a load and a save make of it, and
// that nothing else in the directory changes. The other file, "other", holds
// "mine\n" and must keep it in every row.
struct KindCase {
    const char* name;
    void (*make)(const fs::path& directory, const fs::path& history);
    std::vector<std::string> loaded;  // the lines a load takes
    bool saved;                       // a save writes (true) or leaves it alone
    // Where the saved lines must be read back: the history path itself, or
    // the link's target ("other").
    const char* savedInto;
    // Run as root the row still holds: it looks at the mode, not at access().
};

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const KindCase kKindCases[] = {
    {"Missing", [](const fs::path&, const fs::path&) {}, {}, true, ".vexolan_history"},
    {"PlainFile", [](const fs::path&, const fs::path& h) { WriteText(h, "2p10\n"); }, {"2p10"}, true,
     ".vexolan_history"},
    {"Fifo", [](const fs::path&, const fs::path& h) { ASSERT_EQ(mkfifo(h.c_str(), 0600), 0); }, {}, false, ""},
    {"Directory", [](const fs::path&, const fs::path& h) { fs::create_directory(h); }, {}, false, ""},
    {"ReadOnlyFile",
     [](const fs::path&, const fs::path& h) {
         WriteText(h, "2p10\n");
         fs::permissions(h, fs::perms::owner_read | fs::perms::group_read);
     },
     {"2p10"}, false, ""},
    {"SymlinkToAFile",
     [](const fs::path& d, const fs::path& h) {
         WriteText(d / "other", "mine\n");
         fs::create_symlink("other", h);
     },
     {"mine"}, true, "other"},
    {"SymlinkToNothing", [](const fs::path&, const fs::path& h) { fs::create_symlink("nowhere", h); }, {}, false, ""},
    {"SymlinkToAFifo",
     [](const fs::path& d, const fs::path& h) {
         ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
         fs::create_symlink("pipe", h);
     },
     {}, false, ""},
    {"HardLinkAtTheOldTemporaryName",
     [](const fs::path& d, const fs::path& h) {
         WriteText(h, "2p10\n");
         fs::create_hard_link(d / "other", h.string() + ".new");
     },
     {"2p10"}, true, ".vexolan_history"},
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class HistoryKind : public HistoryFile, public testing::WithParamInterface<KindCase> {};

// A load that would wait for a writer (a FIFO) is caught within seconds: a
// writer is then opened and closed so that the load ends with the test.
std::vector<std::string> LoadWithin(platform::LineHistory& history, std::chrono::seconds patience) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread loader([&] {
        history.Load();
        done.set_value();
    });
    const bool inTime = finished.wait_for(patience) == std::future_status::ready;
    if (!inTime) {
        int writer = ::open(history.Path().c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    loader.join();
    EXPECT_TRUE(inTime) << "the load waited for a writer";
    return Lines(history);
}

TEST_P(HistoryKind, LoadsAndSavesOnlyARegularFileThatTakesWrites) {
    const KindCase& c = GetParam();
    if (!fs::exists(directory_ / "other")) WriteText(directory_ / "other", "mine\n");
    c.make(directory_, File());
    if (HasFatalFailure()) return;
    const std::set<std::string> namesBefore = Names(directory_);
    const fs::file_type typeBefore = fs::symlink_status(File()).type();
    const fs::perms modeBefore = Mode(File());
    const std::string before = fs::is_regular_file(File()) ? ReadFile(File()) : "";
    platform::LineHistory history(File().string());
    EXPECT_EQ(LoadWithin(history, std::chrono::seconds(5)), c.loaded);
    history.Add("12");
    EXPECT_EQ(history.Save(), c.saved);
    std::set<std::string> namesAfter = Names(directory_);
    std::set<std::string> namesWanted = namesBefore;
    if (c.saved) namesWanted.insert(".vexolan_history");
    EXPECT_EQ(namesAfter, namesWanted) << "no file is left beside it, none taken away";
    if (c.saved) {
        std::string lines;
        for (const auto& line : c.loaded) lines += line + "\n";
        EXPECT_EQ(ReadFile(directory_ / c.savedInto), lines + "12\n");
    }
    if (!c.saved || std::string(c.savedInto) != ".vexolan_history") {
        EXPECT_EQ(fs::symlink_status(File()).type(), typeBefore) << "left as it was";
        EXPECT_EQ(Mode(File()), modeBefore);
        if (!c.saved && fs::is_regular_file(File())) {
            EXPECT_EQ(ReadFile(File()), before);
        }
    }
    if (std::string(c.savedInto) != "other") {
        EXPECT_EQ(ReadFile(directory_ / "other"), "mine\n");
    }
    if (fs::exists(File().string() + ".new")) {
        EXPECT_EQ(ReadFile(File().string() + ".new"), "mine\n") << "the hard link's file is untouched";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HistoryKind, testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryFile, SaveKeepsTheFilesMode) {
    WriteText(File(), "2p10\n");
    fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    platform::LineHistory history(File().string());
    history.Load();
    history.Add("12");
    ASSERT_TRUE(history.Save());
    EXPECT_EQ(Mode(File()), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(ReadFile(File()), "2p10\n12\n");
}

TEST_F(HistoryFile, NewFileIsTheOwnersAlone) {
    platform::LineHistory history(File().string());
    history.Add("12");
    ASSERT_TRUE(history.Save());
    EXPECT_EQ(Mode(File()), fs::perms::owner_read | fs::perms::owner_write);
}

// A writable history in a directory that takes no new files: the new file
// cannot be made beside it, so nothing is written (as root the check runs
// as an unprivileged user, who owns both).
TEST_F(HistoryFile, ReadOnlyDirectoryKeepsTheHistoryAsItIs) {
    WriteText(File(), "2p10\n");
    const uid_t user = testsupport::UnprivilegedUid();
    ASSERT_EQ(chown(File().c_str(), user, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chown(directory_.c_str(), user, static_cast<gid_t>(-1)), 0);
    fs::permissions(directory_, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string path = File().string();
    const testsupport::ChildCheck check = testsupport::CheckInUnprivilegedChild([&] {
        platform::LineHistory history(path);
        history.Load();
        history.Add("12");
        return history.Lines().size() == 2 && !history.Save();
    });
    fs::permissions(directory_, fs::perms::owner_all);
    if (!check.ran) GTEST_SKIP() << check.why;
    EXPECT_TRUE(check.passed) << "saved into a read-only directory";
    EXPECT_EQ(ReadFile(File()), "2p10\n");
    EXPECT_EQ(Names(directory_), (std::set<std::string>{".vexolan_history"}));
}

// Lines past the input's limit are dropped, the lines around them kept; the
// limit counts the line without its CR LF.
TEST_F(HistoryFile, LinesLongerThanTheInputAreDropped) {
    const std::size_t limit = platform::LineHistory::kMaxLineBytes;
    const std::string atLimit(limit, '7'), overLimit(limit + 1, '8'), huge(5 * limit + 12345, '9');
    WriteText(File(), "1\n" + overLimit + "\n2\n" + atLimit + "\r\n" + huge + "\n3\n" + atLimit + "\n" + huge);
    platform::LineHistory history(File().string());
    history.Load();
    EXPECT_EQ(Lines(history), (std::vector<std::string>{"1", "2", atLimit, "3", atLimit}));
    EXPECT_FALSE(history.Add(overLimit));
    EXPECT_TRUE(history.Add("4"));
}

// A line of 5 MB (sparse, so it costs no disk: zero bytes) between two lines
// worth keeping.
TEST_F(HistoryFile, GiantLineIsSkippedOnTheWay) {
    WriteText(File(), "1\n");
    {
        std::fstream file(File(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(5 << 20, std::ios::beg);
        file << "\n2\n";
    }
    ASSERT_GT(fs::file_size(File()), 5u << 20);
    platform::LineHistory history(File().string());
    history.Load();
    EXPECT_EQ(Lines(history), (std::vector<std::string>{"1", "2"}));
}

// Of a file longer than the bound of lines at their longest (with CR LF),
// only that much of its end is read: a history the program wrote is read
// whole, a larger file costs no more, and a line cut by the window's start
// is dropped.
TEST_F(HistoryFile, OnlyTheEndOfALargerFileIsRead) {
    constexpr std::size_t kLines = 3;
    const std::size_t limit = platform::LineHistory::kMaxLineBytes;
    const std::size_t window = kLines * (limit + 2);
    const std::string a(limit, '5'), b(limit, '6'), c(limit, '7');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a full history fits", a + "\r\n" + b + "\r\n" + c + "\r\n", {a, b, c}},
        {"a window that starts a line takes it", "0\n" + a + "\r\n" + b + "\r\n" + c + "\r\n", {a, b, c}},
        {"a line cut by the window is dropped", "1\n777" + std::string(window - 1, '\n'), {}},
        {"a window that starts at a line end", "1\n777" + std::string(window, '\n'), {}},
        {"lines before the window are not read", "1\n" + std::string(100000, 'x') + "\n2\n3\n", {"2", "3"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        WriteText(File(), row.text);
        platform::LineHistory history(File().string(), kLines);
        history.Load();
        EXPECT_EQ(Lines(history), row.lines);
    }
}

// 1 GB of one line (sparse) and a line after it: loaded in bounded time and
// memory, the line after it kept.
TEST_F(HistoryFile, GigabyteFileLoadsItsEndOnly) {
    {
        std::ofstream file(File(), std::ios::binary);
        file.seekp(std::streamoff{1} << 30, std::ios::beg);
        file << "\n2p5\n";
    }
    platform::LineHistory history(File().string());
    const auto start = std::chrono::steady_clock::now();
    history.Load();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(Lines(history), (std::vector<std::string>{"2p5"}));
    std::printf("loading the end of a 1 GB history: %.3f s\n", seconds);
}

struct HomeCase {
    const char* name;
    const char* home;  // nullptr: unset
    std::string path;
};

const HomeCase kHomeCases[] = {
    {"Unset", nullptr, ""},
    {"Empty", "", ""},
    {"Plain", "/home/user", "/home/user/.vexolan_history"},
    {"TrailingSlash", "/home/user/", "/home/user/.vexolan_history"},
};

void PrintTo(const HomeCase& c, std::ostream* out) { *out << c.name; }

class HistoryPathOf : public testing::TestWithParam<HomeCase> {
protected:
    void SetUp() override {
        const char* home = getenv("HOME");
        if (home != nullptr) saved_ = home;
        hadHome_ = home != nullptr;
    }
    void TearDown() override {
        if (hadHome_)
            setenv("HOME", saved_.c_str(), 1);
        else
            unsetenv("HOME");
    }
    std::string saved_;
    bool hadHome_ = false;
};

TEST_P(HistoryPathOf, InTheHomeOrNowhere) {
    if (GetParam().home == nullptr)
        unsetenv("HOME");
    else
        setenv("HOME", GetParam().home, 1);
    EXPECT_EQ(platform::HistoryPath(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Homes, HistoryPathOf, testing::ValuesIn(kHomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
