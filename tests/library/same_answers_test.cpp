// The command line and the library go through the same job: for the same
// expression they take or refuse the same, give the same value and the same
// parts, and warn of the same inexact division. The command line's text
// line (VALUE: p p q, p? for a probable prime, [c] and {u} for parts left)
// is rebuilt from the library's result and compared byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/vexolan.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

struct Row {
    const char* input;
    bool accepted;
    bool inexact;
    bool classicToo;  // quick enough for the classic engine alone
};

const Row kRows[] = {
    {"2p127-1", true, false, false},
    {"5*(2+3)/2-3^(2!)", true, true, true},
    {"7/2", true, true, true},
    {"1234s12", true, false, true},
    {"9r8", true, false, true},
    {"-360", true, false, true},
    {"0", true, false, true},
    {"1", true, false, true},
    {"2p128+1", true, false, false},
    {"1000003*1000033", true, false, true},
    {"100!", true, false, true},
    {"3^3000*7", true, false, true},
    // The working numbers' limit: 10,003 digits are taken, one more is not.
    {"10^10002", true, false, true},
    {"10^10003", false, false, true},
    {"2+", false, false, true},
    {"1/0", false, false, true},
};

struct Mode {
    const char* name;
    const char* option;  // of the command line, or nullptr
    vexolan_methods methods;
};

class SameAnswers : public ::testing::TestWithParam<Mode> {};

std::string LineOf(const vexolan_result* result) {
    std::string line = vexolan_result_value(result);
    line += ':';
    if (vexolan_result_sign(result) < 0) line += " -1";
    for (std::size_t i = 0; i < vexolan_result_count(result); ++i) {
        const vexolan_part* part = vexolan_result_part(result, i);
        std::string term = part->value;
        if (part->certainty == VEXOLAN_COMPOSITE) term = "[" + term + "]";
        if (part->certainty == VEXOLAN_NOT_TESTED) term = "{" + term + "}";
        if (part->certainty == VEXOLAN_PROBABLE) term += "?";
        for (int e = 0; e < part->exponent; ++e) line += " " + term;
    }
    return line;
}

TEST_P(SameAnswers, TheCommandLineAndTheLibraryAgree) {
    const Mode& mode = GetParam();
    const bool classic = mode.methods == VEXOLAN_CLASSIC;
    RunOptions options;
    options.arguments = {"-j", "2"};
    if (mode.option != nullptr) options.arguments.push_back(mode.option);
    for (const Row& row : kRows)
        if (row.classicToo || !classic) options.arguments.push_back(row.input);
    options.timeout = std::chrono::seconds(120);
    const RunResult run = RunProgram("", options);
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);

    vexolan_options chosen;
    vexolan_options_init(&chosen);
    chosen.threads = 2;
    chosen.methods = mode.methods;
    vexolan_job* job = nullptr;
    ASSERT_EQ(vexolan_job_create(&chosen, &job), VEXOLAN_OK);
    std::size_t next = 0;
    for (const Row& row : kRows) {
        if (classic && !row.classicToo) continue;
        SCOPED_TRACE(row.input);
        vexolan_result* result = nullptr;
        const vexolan_status status = vexolan_factor(job, row.input, VEXOLAN_EXPRESSION, &result);
        const std::string quoted = "vexolan: '" + std::string(row.input) + "': ";
        EXPECT_EQ(status >= 0, row.accepted) << vexolan_strerror(status) << ": " << vexolan_job_message(job);
        EXPECT_EQ(run.err.find(quoted) != std::string::npos, !row.accepted || row.inexact) << run.err;
        if (result == nullptr) continue;
        EXPECT_EQ(status, VEXOLAN_OK);
        EXPECT_EQ(vexolan_result_inexact(result) != 0, row.inexact);
        ASSERT_LT(next, lines.size()) << run.out;
        EXPECT_EQ(LineOf(result), lines[next]);
        ++next;
        vexolan_result_free(result);
    }
    EXPECT_EQ(next, lines.size());
    EXPECT_EQ(run.exitCode, 1);  // some were refused
    vexolan_job_destroy(job);
}

INSTANTIATE_TEST_SUITE_P(Methods, SameAnswers,
                         ::testing::Values(Mode{"Modern", nullptr, VEXOLAN_MODERN},
                                           Mode{"Classic", "--classic", VEXOLAN_CLASSIC}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return info.param.name; });

}  // namespace
