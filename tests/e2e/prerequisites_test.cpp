// The prerequisite check, scripts/ensure-deps.sh, as a user without root
// meets it: with the build tools there it says nothing and lets the build
// go on; with one missing (or a cmake too old) it prints the one apt-get line
// to run and stops the build. The tools are put on a PATH of the test's own:
// links to the real ones, or a fake cmake that names an old version. Run by
// the super-user, the script runs as the unprivileged user "nobody", since as
// root it would install what is missing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(VEXOLAN_SOURCE_DIR) / "scripts" / "ensure-deps.sh";

struct Outcome {
    int status = -1;
    std::string output;  // standard output and standard error together
};

std::string RealTool(const std::string& name) {
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

bool HeaderInstalled(const std::string& header) {
    for (const char* dir : {"/usr/include", "/usr/local/include", "/usr/include/x86_64-linux-gnu",
                            "/usr/include/aarch64-linux-gnu"})
        if (fs::exists(fs::path(dir) / header)) return true;
    return false;
}

struct DepsCase {
    const char* name;
    std::vector<std::string> tools;  // on the PATH: real tools, or "old-cmake"
    std::string cxx;                 // CXX, empty for none
    std::string mode;
    int status;
    std::string missing;             // the packages the apt-get line names; empty: no line
};

const std::vector<std::string> kAllTools = {"c++", "make", "cmake"};

const DepsCase kDepsCases[] = {
    {"EverythingThere", kAllTools, "", "program", 0, ""},
    {"NoToolsAtAll", {}, "", "program", 1, "g++ make cmake"},
    {"NoMake", {"c++", "cmake"}, "", "program", 1, "make"},
    {"CmakeTooOld", {"c++", "make", "old-cmake"}, "", "program", 1, "cmake"},
    {"NamedCompilerMissing", {"make", "cmake"}, "clang++-99", "program", 1, "clang"},
    {"NamedCompilerThere", {"make", "cmake", "c++"}, "c++", "program", 0, ""},
    {"TestModeWithTheTestLibraries", kAllTools, "", "test", 0, ""},
    {"UnknownMode", kAllTools, "", "everything", 2, ""},
};

void PrintTo(const DepsCase& c, std::ostream* out) { *out << c.name; }

class EnsureDeps : public testing::TestWithParam<DepsCase> {
protected:
    void SetUp() override {
        if (getuid() == 0 && RealTool("setpriv").empty())
            GTEST_SKIP() << "run as root without setpriv: the script would install packages";
        std::string pattern = (fs::temp_directory_path() / "vexolan-deps-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        fs::permissions(directory_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(directory_ / "bin");
        fs::copy_file(kScript, directory_ / "ensure-deps.sh");
        // What the script itself runs.
        for (const char* tool : {"sh", "id", "sed"}) Link(tool);
    }
    void TearDown() override {
        std::error_code ec;
        if (!directory_.empty()) fs::remove_all(directory_, ec);
    }
    void Link(const std::string& tool) {
        std::string real = RealTool(tool);
        ASSERT_FALSE(real.empty()) << tool;
        fs::create_symlink(real, directory_ / "bin" / tool);
    }
    void OldCmake() {
        fs::path fake = directory_ / "bin" / "cmake";
        std::ofstream(fake) << "#!" << RealTool("sh") << "\necho 'cmake version 3.16.3'\n";
        fs::permissions(fake, fs::perms::all);
    }
    Outcome Run(const DepsCase& c) {
        for (const auto& tool : c.tools) {
            if (tool == "old-cmake")
                OldCmake();
            else
                Link(tool);
        }
        std::string command;
        if (getuid() == 0) {
            command = RealTool("setpriv");
            command += " --reuid=65534 --regid=65534 --clear-groups ";
        }
        for (const std::string& part : {RealTool("env"), std::string(" -i PATH="), (directory_ / "bin").string()})
            command += part;
        if (!c.cxx.empty()) {
            command += " CXX=";
            command += c.cxx;
        }
        for (const std::string& part : {std::string(" "), (directory_ / "bin" / "sh").string(), std::string(" "),
                                        (directory_ / "ensure-deps.sh").string(), std::string(" "), c.mode,
                                        std::string(" 2>&1")})
            command += part;
        Outcome outcome;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return outcome;
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.output.append(buffer.data(), n);
        int raw = pclose(pipe);
        outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return outcome;
    }
    fs::path directory_;
};

TEST_P(EnsureDeps, SaysWhatToInstallAndStopsOnlyForWhatIsNeeded) {
    const DepsCase& c = GetParam();
    Outcome outcome = Run(c);
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    // libedit is optional: when its header is missing it joins the line, or
    // only a note is printed.
    const bool libedit = HeaderInstalled("histedit.h");
    if (!c.missing.empty()) {
        std::string line = "sudo apt-get install -y ";
        line += c.missing;
        if (!libedit) line += " libedit-dev";
        line += '\n';
        EXPECT_NE(outcome.output.find(line), std::string::npos) << outcome.output;
    } else if (c.status == 0) {
        EXPECT_EQ(outcome.output.find("Please run"), std::string::npos) << outcome.output;
        // Only optional pieces may be named, the manual page's renderer for the tests.
        if (libedit && c.mode == "program") {
            EXPECT_EQ(outcome.output, "");
        }
        if (!libedit) {
            EXPECT_NE(outcome.output.find("libedit-dev"), std::string::npos) << outcome.output;
        }
    } else {
        EXPECT_NE(outcome.output.find("usage:"), std::string::npos) << outcome.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EnsureDeps, testing::ValuesIn(kDepsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
