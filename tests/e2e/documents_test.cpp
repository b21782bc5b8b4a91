// The manual page and the README as users read them: the page renders
// without a warning under groff and mandoc, names every command and option,
// and the README's example session is what the program really prints.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = VEXOLAN_SOURCE_DIR;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Shell {
    std::string output;
    int status = -1;
};

// Runs a shell command and collects what it writes (to the streams the
// command line routes into standard output).
Shell RunShell(const std::string& command) {
    Shell result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

bool Have(const std::string& tool) { return RunShell("command -v " + tool + " >/dev/null 2>&1").status == 0; }

// before + text + after, built by appending (GCC 12 warns falsely about
// operator+ on a literal and a temporary).
std::string Joined(std::string_view before, std::string_view text, std::string_view after) {
    std::string joined(before);
    joined.append(text);
    joined.append(after);
    return joined;
}

std::string Page() { return (kSource / "doc" / "vexolan.1").string(); }

// The page as a reader sees it: rendered, without bold and underline.
std::string Rendered() {
    if (Have("groff")) return RunShell("groff -man -Tutf8 -P-cbou " + Page() + " 2>/dev/null").output;
    if (Have("mandoc")) return RunShell("mandoc -Tutf8 " + Page() + " | col -b 2>/dev/null").output;
    return {};
}

TEST(ManualPage, GroffRendersItWithoutWarnings) {
    if (!Have("groff")) GTEST_SKIP() << "groff is not installed";
    // Warnings go to standard error; the page itself is thrown away.
    Shell run = RunShell("groff -man -ww -z -Tutf8 " + Page() + " 2>&1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
}

TEST(ManualPage, MandocFindsNothingToLint) {
    if (!Have("mandoc")) GTEST_SKIP() << "mandoc is not installed";
    Shell run = RunShell("mandoc -Tlint " + Page() + " 2>&1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
}

TEST(ManualPage, NamesEveryCommandOptionAndSection) {
    if (!Have("groff") && !Have("mandoc")) GTEST_SKIP() << "neither groff nor mandoc is installed";
    std::string page = Rendered();
    ASSERT_FALSE(page.empty());
    for (const char* section : {"SYNOPSIS", "EXPRESSIONS", "COMMANDS", "OUTPUT", "KEYS", "LINE EDITING",
                                "COMMAND LINE", "JSON OUTPUT", "LIMITS", "EXIT STATUS", "ENVIRONMENT", "FILES"})
        EXPECT_NE(page.find(Joined("\n", section, "\n")), std::string::npos) << section;
    std::string commands = page.substr(page.find("\nCOMMANDS\n"));
    commands = commands.substr(0, commands.find("\nOUTPUT\n"));
    for (char command : std::string("?DEMNSTXQ"))
        EXPECT_NE(commands.find(Joined("\n       ", std::string(1, command), " ")), std::string::npos) << command;
    for (const char* option : {"--exponents", "--json", "--classic", "--timeout", "--jobs", "--prove",
                               "--no-prove", "--help", "--version", "--stdin", "--one", "--file", "--lines",
                               "--progress", "--verbose", "-vv", "--quiet", "--modern", "130", "--b1", "--b2",
                               "--curves", "--certificate", "--verify", "--mpi"})
        EXPECT_NE(page.find(option), std::string::npos) << option;
    for (const char* name : {"Vexolan.Out", ".vexolan_history", "VEXOLAN_NO_SIMD", "16,384", "10,003"})
        EXPECT_NE(page.find(name), std::string::npos) << name;
}

// The README's session: the block after the line that gives its command is
// the program's piped output from the first prompt on, timings and the free
// memory aside. Trailing blanks are not compared (editors drop them).
std::string WithoutTrailingBlanks(const std::string& text) {
    std::string result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t last = line.find_last_not_of(' ');
        if (last != std::string::npos) result.append(line, 0, last + 1);
        result += '\n';
    }
    return result;
}

TEST(Readme, ExampleSessionIsWhatTheProgramPrints) {
    std::string readme = ReadFile(kSource / "README.md");
    const std::string command = "`printf '2p32+1\\nq\\n' | vexolan`";
    auto at = readme.find(command);
    ASSERT_NE(at, std::string::npos) << "the README names the session's command";
    auto open = readme.find("```\n", at);
    ASSERT_NE(open, std::string::npos);
    open += 4;
    auto close = readme.find("```\n", open);
    ASSERT_NE(close, std::string::npos);
    std::string shown = readme.substr(open, close - open);

    testsupport::RunResult run = testsupport::RunProgram("2p32+1\nq\n");
    ASSERT_TRUE(run.exited) << run.err;
    std::string printed = run.out.substr(run.out.find("Number to factor: "));
    EXPECT_EQ(WithoutTrailingBlanks(testsupport::MaskVarying(shown)),
              WithoutTrailingBlanks(testsupport::MaskVarying(printed)));
}

TEST(Readme, CommandsTableHasEveryCommand) {
    std::string readme = ReadFile(kSource / "README.md");
    for (char command : std::string("?DEMSNTXQ"))
        EXPECT_NE(readme.find(Joined("| `", std::string(1, command), "` |")), std::string::npos) << command;
    EXPECT_NE(readme.find("sudo apt-get install -y g++ make cmake libedit-dev"), std::string::npos);
}

}  // namespace
