// VEXOLAN_NO_SIMD: one rule for every path that has a vector or
// special-instruction form. The digit kernels' shape, the trial-division
// kernels and the limb arithmetic's ADX carry chains are each decided once,
// when the program starts, so every value of the variable is tried in a child
// of this test program, which reports the three choices on one line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arith/kernels/simd.h"
#include "factor/kernels/trialdiv.h"
#include "factor/modern/limbs.h"
#include "platform/cpu.h"

namespace {

// In the child: "shape trialdiv adx" as 0 or 1 each.
TEST(NoSimdSwitch, ProbeReportsTheStartingPaths) {
    if (std::getenv("VEXOLAN_SWITCH_PROBE") == nullptr) GTEST_SKIP() << "run by EveryPathFollowsTheOneRule";
    const bool trialAvx2 = factor_kernels::UseAvx2(false);
    factor_kernels::UseAvx2(trialAvx2);
    std::printf("paths %d %d %d\n", kernels::SimdInUse() ? 1 : 0, trialAvx2 ? 1 : 0, modern::AdxInUse() ? 1 : 0);
}

struct SwitchCase {
    const char* name;
    const char* value;  // nullptr: unset
    bool off;
};

const SwitchCase kSwitchCases[] = {
    {"Unset", nullptr, false},   {"Empty", "", false},     {"Zero", "0", false},
    {"ZeroZero", "00", false},   {"ZeroWord", "0ff", false}, {"One", "1", true},
    {"Yes", "yes", true},        {"False", "false", true}, {"BlankThenZero", " 0", true},
};

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

class NoSimdRule : public testing::TestWithParam<SwitchCase> {};

std::string ProbeWith(const SwitchCase& c) {
    std::string command = "env -u VEXOLAN_NO_SIMD ";
    if (c.value != nullptr) command += "VEXOLAN_NO_SIMD='" + std::string(c.value) + "' ";
    command += "VEXOLAN_SWITCH_PROBE=1 /proc/" + std::to_string(getpid()) +
               "/exe --gtest_filter=NoSimdSwitch.ProbeReportsTheStartingPaths 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string found;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        if (std::string(line).rfind("paths ", 0) == 0) found = line;
    pclose(pipe);
    return found;
}

TEST_P(NoSimdRule, EveryPathFollowsTheOneRule) {
    const SwitchCase& c = GetParam();
    EXPECT_EQ(platform::SimdSwitchedOffBy(c.value), c.off);
    const bool shapeAvailable = kernels::PreferredShape() != kernels::KernelShape::Plain;
    const bool trialAvailable = factor_kernels::Avx2Usable();
    const bool adxAvailable = platform::HasBmi2() && platform::HasAdx();
    if (!c.off && !(shapeAvailable && trialAvailable && adxAvailable))
        std::printf("[  NOTE    ] this processor lacks AVX2, FMA or ADX: those paths stay off either way\n");
    const std::string want = "paths " + std::to_string(!c.off && shapeAvailable) + " " +
                             std::to_string(!c.off && trialAvailable) + " " + std::to_string(!c.off && adxAvailable) +
                             "\n";
    EXPECT_EQ(ProbeWith(c), want) << "digit kernels, trial division, ADX carry chains";
}

// The rule has one reader: no other source file asks the environment for
// the variable (a second reader is how two rules came about).
TEST(NoSimdSwitch, OnlyThePlatformReadsTheVariable) {
    namespace fs = std::filesystem;
    const fs::path root = VEXOLAN_SOURCE_DIR;
    std::vector<std::string> readers;
    for (const char* dir : {"platform", "arith", "factor", "expr", "dialogue"}) {
        if (!fs::exists(root / dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line))
                if (line.find("getenv(\"VEXOLAN_NO_SIMD\")") != std::string::npos)
                    readers.push_back(fs::relative(entry.path(), root).string());
        }
    }
    EXPECT_EQ(readers, std::vector<std::string>{"platform/cpu.cpp"});
}

INSTANTIATE_TEST_SUITE_P(Values, NoSimdRule, testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
