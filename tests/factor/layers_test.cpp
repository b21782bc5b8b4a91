// The layers of the program, read from its sources: the dialogue and the
// library (with its Python module) on top, side by side, the evaluator and
// the engine below them, the arithmetic below those, the platform at the
// bottom. A file may include its own layer and the layers beneath;
// an include that reaches upward (the engine reading the dialogue's state,
// say) fails here with the file and the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What each directory may include, besides the standard library.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"platform", {"platform"}},
    {"arith", {"arith", "platform"}},
    {"factor", {"factor", "arith", "platform"}},
    {"expr", {"expr", "arith", "platform"}},
    // The library is a front end beside the dialogue, never on top of it.
    {"lib", {"lib", "expr", "factor", "arith", "platform"}},
};

// The project directory named by `#include "dir/..."`, or "" for none.
std::string IncludedDirectory(const std::string& line) {
    const std::string directive = "#include \"";
    const std::size_t at = line.find(directive);
    if (at == std::string::npos || line.find_first_not_of(" \t") != at) return "";
    const std::size_t begin = at + directive.size();
    const std::size_t slash = line.find('/', begin);
    const std::size_t quote = line.find('"', begin);
    if (slash == std::string::npos || slash > quote) return "";
    return line.substr(begin, slash - begin);
}

TEST(Layers, NoIncludeReachesUpward) {
    const fs::path root = VEXOLAN_SOURCE_DIR;
    ASSERT_TRUE(fs::exists(root / "factor")) << root;
    std::vector<std::string> upward;
    int files = 0;
    for (const auto& [dir, allowed] : kAllowed) {
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".h" && ext != ".cpp") continue;
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::string target = IncludedDirectory(line);
                if (target.empty() || allowed.count(target) > 0) continue;
                upward.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) +
                                 ": " + line);
            }
        }
    }
    EXPECT_GT(files, 20);
    EXPECT_TRUE(upward.empty()) << [&] {
        std::string all;
        for (const std::string& u : upward) all += u + "\n";
        return all;
    }();
}

// The dialogue (the prompt's modern mode, the command line) and the MPI
// ranks reach the library through its job (lib/job.h) alone, the layer the
// C interface wraps: never through the C interface, its gate or its poll.
TEST(Layers, TheFrontEndsUseTheLibraryThroughItsJob) {
    const fs::path root = VEXOLAN_SOURCE_DIR;
    std::vector<std::string> besides;
    int throughTheJob = 0;
    for (const char* dir : {"dialogue", "mpi"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".h" && ext != ".cpp") continue;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                if (IncludedDirectory(line) != "lib") continue;
                if (line.find("\"lib/job.h\"") != std::string::npos) {
                    ++throughTheJob;
                    continue;
                }
                besides.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) +
                                  ": " + line);
            }
        }
    }
    EXPECT_GE(throughTheJob, 2);  // the command line and the prompt's cycle
    EXPECT_TRUE(besides.empty()) << [&] {
        std::string all;
        for (const std::string& b : besides) all += b + "\n";
        return all;
    }();
}

// The certificates and the prompt's search for a prime under X reach the
// dialogue through the job too: no file of it includes the prover or the
// checker, or calls the pipeline's search for a prime.
TEST(Layers, CertificatesAndThePrimeSearchReachTheDialogueThroughTheJob) {
    const fs::path root = VEXOLAN_SOURCE_DIR;
    std::vector<std::string> direct;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "dialogue")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            for (const char* engine : {"\"factor/modern/certificate.h\"", "\"factor/modern/ecpp.h\"",
                                       "\"factor/modern/prove.h\"", "FindPrimeModern"}) {
                if (line.find(engine) != std::string::npos)
                    direct.push_back(fs::relative(entry.path(), root).string() + ":" +
                                     std::to_string(number) + ": " + line);
            }
        }
    }
    EXPECT_GE(files, 5);
    EXPECT_TRUE(direct.empty()) << [&] {
        std::string all;
        for (const std::string& d : direct) all += d + "\n";
        return all;
    }();
}

TEST(Layers, IncludeDirectoryOfALine) {
    struct Case { const char* line; const char* dir; };
    const Case cases[] = {
        {"#include \"dialogue/state.h\"", "dialogue"},
        {"  #include \"arith/kernels/mul.h\"", "arith"},
        {"#include <vector>", ""},
        {"#include \"local.h\"", ""},
        {"// #include \"dialogue/state.h\"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(IncludedDirectory(c.line), c.dir) << c.line;
}

}  // namespace
