// Certificates on the command line, as a user meets them: --certificate
// writes one for every proven prime, --verify checks the file (exit 0 when
// valid, 1 with the reason on standard error when not), the PARI form goes
// to gp where it is installed, and the options' errors are usage errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

// A fresh directory for the files of one test (removed at the end).
class CertificateCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vexolan-cert-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    RunResult Run(const std::vector<std::string>& arguments) {
        RunOptions options;
        options.arguments = arguments;
        options.workingDirectory = dir_;
        options.timeout = std::chrono::seconds(120);
        return RunProgram("", options);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void Write(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }

    std::string dir_;
};

// 2^127 - 1 (N + 1), a 60-digit prime (ECPP), a small prime and a prime
// square (one certificate for the prime).
const char* const kPrime60 = "100000000000000000000000000000000000000000000000000000000019";   // the first prime above 10^59

TEST_F(CertificateCli, WrittenForEveryProvenPrimeAndVerified) {
    RunResult run = Run({"--certificate", Path("c.txt"), "2p127-1", kPrime60, "1000000007", "49"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = Read("c.txt");
    EXPECT_NE(text.find("prime 170141183460469231731687303715884105727\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("prime ") + kPrime60 + "\n"), std::string::npos);
    EXPECT_NE(text.find("prime 1000000007\nstep trial\n"), std::string::npos);
    EXPECT_NE(text.find("prime 7\nstep trial\n"), std::string::npos);
    EXPECT_NE(text.find("step ecpp\n"), std::string::npos);

    run = Run({"--verify", Path("c.txt")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(": valid: 170141183460469231731687303715884105727 is prime"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string(": valid: ") + kPrime60 + " is prime"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(CertificateCli, VerifyRejectsWithTheReason) {
    ASSERT_EQ(Run({"--certificate", Path("c.txt"), kPrime60}).exitCode, 0);
    std::string text = Read("c.txt");
    // The point's y one higher: off the curve.
    const std::size_t y = text.find("\ny ");
    ASSERT_NE(y, std::string::npos);
    const std::size_t end = text.find('\n', y + 1);
    char& last = text[end - 1];
    last = last == '9' ? '8' : static_cast<char>(last + 1);
    Write("bad.txt", text);
    RunResult run = Run({"--verify", Path("bad.txt")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(": the point is not on the curve"), std::string::npos) << run.err;

    Write("junk.txt", "hello\n");
    run = Run({"--verify", Path("junk.txt")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("invalid: line 1: not a certificate"), std::string::npos) << run.err;

    run = Run({"--verify", Path("missing.txt")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
}

TEST_F(CertificateCli, PariFormAcceptedByGp) {
    RunResult run = Run({"--certificate", Path("c.gp"), "--certificate-format", "pari", kPrime60});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = Read("c.gp");
    ASSERT_EQ(text.rfind(std::string("[[") + kPrime60 + ", ", 0), 0u) << text;
    if (std::system("command -v gp >/dev/null 2>&1") != 0) GTEST_SKIP() << "gp is not installed";
    Write("check.gp", "c = " + text.substr(0, text.size() - 1) + ";\nprint(primecertisvalid(c));\n");
    const std::string command = "gp -q -f " + Path("check.gp") + " </dev/null > " + Path("gp.out") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Read("gp.out"), "1\n");
}

TEST_F(CertificateCli, OptionErrorsAreUsageErrors) {
    RunResult run = Run({"--certificate-format", "latin", "7"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("unknown certificate format 'latin'"), std::string::npos) << run.err;
    run = Run({"--verify"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("needs a value"), std::string::npos) << run.err;
    run = Run({"--certificate", "/nonexistent-dir/c.txt", "7"});
    EXPECT_NE(run.err.find("cannot write the certificate file"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "7: 7\n");
}

}  // namespace
