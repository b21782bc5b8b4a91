// The history file of the line editor: which lines are kept, the bound, the
// file's form, and the homes where no file can be written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/line_editor.h"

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
