// The main loop through a pipe: the search for a prime that a negative number
// starts, stepping to the next odd candidate downward or, after T, upward,
// without a prompt, each cycle with the sign line -1, until a prime is found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::MaskVarying;
using testsupport::RunProgram;
using testsupport::SplitAtPrompts;

// The lines with which a find-a-prime cycle begins, after the previous one.
std::string CandidateStart(const std::string& candidate) {
    return "T = 0.00  DT = 0.00 sec.  End of factoring\nN= " + candidate +
           "\nT = 0.00  DT = 0.00 sec.  Start\n\n-1\n";
}

struct SearchCase {
    const char* input;
    std::vector<std::string> candidates;  // after the typed number, in order
    const char* notReached;               // the candidate after the prime
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.input)); }

class FindPrime : public testing::TestWithParam<SearchCase> {};

TEST_P(FindPrime, StepsThroughOddCandidatesUntilAPrime) {
    const SearchCase& c = GetParam();
    auto run = RunProgram(c.input);
    ASSERT_TRUE(run.exited && run.exitCode == 0) << run.err;
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    ASSERT_GE(parts.size(), 3u);
    const std::string& search = parts[parts.size() - 2];
    // The typed number itself is the first candidate, with its sign line.
    EXPECT_NE(search.find("T = 0.00  DT = 0.00 sec.  Start\n\n-1\n"), std::string::npos) << search;
    std::size_t from = 0;
    for (const auto& candidate : c.candidates) {
        auto at = search.find(CandidateStart(candidate), from);
        ASSERT_NE(at, std::string::npos) << "candidate " << candidate << " in\n" << search;
        from = at + 1;
    }
    EXPECT_EQ(search.find(std::string("N= ") + c.notReached), std::string::npos) << search;
    EXPECT_EQ(parts.back(), "q\n");
}

INSTANTIATE_TEST_SUITE_P(
    Searches, FindPrime,
    testing::Values(SearchCase{"-1000\nq\n", {"999", "997"}, "995"},
                    SearchCase{"-999\nq\n", {"997"}, "995"},
                    SearchCase{"-10\nq\n", {"9", "7"}, "5"},
                    SearchCase{"t\n-1000\nq\n", {"1001", "1003", "1005", "1007", "1009"}, "1011"},
                    SearchCase{"T\n-1001\nq\n", {"1003", "1005", "1007", "1009"}, "1011"}),
    [](const testing::TestParamInfo<SearchCase>& info) {
        std::string name = std::string(info.param.input).find('t') != std::string::npos ||
                                   std::string(info.param.input).find('T') != std::string::npos
                               ? "Up"
                               : "Down";
        return name + "From" + info.param.candidates.front();
    });

// A prime typed as a negative number ends the search at once.
TEST(FindPrimeStart, PrimeCandidateEndsAtOnce) {
    auto run = RunProgram("-997\nq\n");
    ASSERT_TRUE(run.exited);
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1].find("N= "), std::string::npos) << parts[1];
}

}  // namespace
