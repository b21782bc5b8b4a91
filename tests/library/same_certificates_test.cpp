// The command line and the library make their certificates through the same
// job: for the same primes, in each form, the file --certificate writes holds
// exactly the certificates the library's parts carry (the native ones one
// after the other, the PARI ones one per line, the Primo ones a blank line
// apart, none below 2^64 in the Primo form), and the library's check and
// --verify agree on the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/vexolan.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

struct Form {
    const char* name;
    vexolan_certificate_form form;
    const char* separator;  // between two certificates in the file
};

class SameCertificates : public ::testing::TestWithParam<Form> {};

// Trial division, BPSW below 2^64, a Mersenne prime, ECPP steps; and a
// composite whose proven parts get one each.
const char* const kInputs[] = {"1000000007", "18446744073709551557", "2p127-1",
                               "100000000000000000000000000000000000000000000000000000000019",
                               "(2p61-1)*1000003"};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_P(SameCertificates, TheCommandLinesFileHoldsTheLibrarysCertificates) {
    const Form& form = GetParam();
    RunOptions options;
    options.arguments = {"-j", "2", "--certificate", "c.txt", "--certificate-format", form.name};
    for (const char* input : kInputs) options.arguments.push_back(input);
    options.keepDirectory = true;
    options.timeout = std::chrono::seconds(120);
    const RunResult run = RunProgram("", options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::filesystem::path file = std::filesystem::path(run.directory) / "c.txt";
    const std::string written = ReadFile(file);

    vexolan_options chosen;
    vexolan_options_init(&chosen);
    chosen.threads = 2;
    chosen.certificates = form.form;
    vexolan_job* job = nullptr;
    ASSERT_EQ(vexolan_job_create(&chosen, &job), VEXOLAN_OK);
    std::string expected;
    int certificates = 0;
    for (const char* input : kInputs) {
        SCOPED_TRACE(input);
        vexolan_result* result = nullptr;
        ASSERT_EQ(vexolan_factor(job, input, VEXOLAN_EXPRESSION, &result), VEXOLAN_OK) << vexolan_job_message(job);
        for (std::size_t i = 0; i < vexolan_result_count(result); ++i) {
            const vexolan_part* part = vexolan_result_part(result, i);
            ASSERT_EQ(part->certainty, VEXOLAN_PROVEN) << part->value;
            if (part->certificate == nullptr) continue;
            if (certificates++ > 0) expected += form.separator;
            expected += part->certificate;
        }
        vexolan_result_free(result);
    }
    EXPECT_EQ(written, expected);
    // Primo takes none of the three primes below 2^64.
    EXPECT_EQ(certificates, form.form == VEXOLAN_CERTIFICATE_PRIMO ? 2 : 6);

    if (form.form == VEXOLAN_CERTIFICATE_NATIVE) {
        int valid = 0;
        EXPECT_EQ(vexolan_verify(job, written.c_str(), &valid), VEXOLAN_OK);
        EXPECT_EQ(valid, 1) << vexolan_job_message(job);
        RunOptions check;
        check.workingDirectory = run.directory;
        check.arguments = {"--verify", "c.txt"};
        const RunResult verified = RunProgram("", check);
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        // Line by line, the program says what the library says.
        std::istringstream lines(vexolan_job_message(job));
        std::string said;
        for (std::string line; std::getline(lines, line);) said += "c.txt: valid: " + line + "\n";
        EXPECT_EQ(verified.out, said);
    }
    vexolan_job_destroy(job);
    std::filesystem::remove_all(run.directory);
}

INSTANTIATE_TEST_SUITE_P(Forms, SameCertificates,
                         ::testing::Values(Form{"native", VEXOLAN_CERTIFICATE_NATIVE, ""},
                                           Form{"pari", VEXOLAN_CERTIFICATE_PARI, ""},
                                           Form{"primo", VEXOLAN_CERTIFICATE_PRIMO, "\n"}),
                         [](const ::testing::TestParamInfo<Form>& info) { return info.param.name; });

}  // namespace
