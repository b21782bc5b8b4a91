// Certificates on the command line, as a user meets them: --certificate
// writes one for every proven prime, --verify checks the file (exit 0 when
// valid, 1 with the reason on standard error when not; stopped by
// --timeout and Ctrl-C), the PARI form goes to gp where it is installed,
// the Primo form to the tests' own Primo checker, JSON names each proven
// factor's certificate (or holds it, with --certificate -), and the
// options' errors are usage errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmp.h>

#include "tests/support/primo_checker.h"
#include "tests/support/run_program.h"
#include "tests/support/strict_json.h"
#include "tests/support/time_scale.h"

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

// The JSON lines of a run, one per line.
std::vector<std::string> JsonLines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < out.size()) {
        const std::size_t end = out.find('\n', begin);
        lines.push_back(out.substr(begin, end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return lines;
}

// The values of every "certificate" member of a line, unescaped (the
// certificates hold only \n, printable ASCII and no quote or backslash).
std::vector<std::string> CertificateMembers(const std::string& line) {
    std::vector<std::string> out;
    const std::string key = "\"certificate\":";
    for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        std::size_t i = at + key.size();
        if (line.compare(i, 4, "null") == 0) {
            out.push_back("null");
            continue;
        }
        std::string value;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
                value += line[i] == 'n' ? '\n' : line[i];
            } else {
                value += line[i];
            }
        }
        out.push_back(value);
    }
    return out;
}

TEST_F(CertificateCli, JsonHoldsEachProvenFactorsCertificate) {
    // 12 = 2^2 * 3 (trial division), 2^127 - 1 (a classic step), a 60-digit
    // prime (ECPP), and with --no-prove a probable prime, which has none.
    RunResult run = Run({"--json", "--certificate", "-", "12", "2p127-1", kPrime60});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::size_t expected[] = {2, 1, 1};
    std::string all;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(testsupport::StrictJsonError(lines[i]), "") << lines[i];
        const std::vector<std::string> members = CertificateMembers(lines[i]);
        ASSERT_EQ(members.size(), expected[i]) << lines[i];
        for (const std::string& m : members) {
            EXPECT_EQ(m.rfind("vexolan primality certificate 1\nprime ", 0), 0u) << m;
            all += m;
        }
    }
    EXPECT_NE(all.find("prime 2\nstep trial\n"), std::string::npos);
    EXPECT_NE(all.find("step ecpp\n"), std::string::npos);
    Write("from-json.txt", all);
    run = Run({"--verify", Path("from-json.txt")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(JsonLines(run.out).size(), 4u) << run.out;

    run = Run({"--json", "--no-prove", "--certificate", "-", "18446744073709551629"});   // the first prime above 2^64
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"proven\":false,\"proof\":null}"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\"certificate\""), std::string::npos) << run.out;
}

TEST_F(CertificateCli, JsonNamesTheFileAndPrimoCertificatesAreChecked) {
    const std::string file = Path("c.primo");
    RunResult run = Run({"--json", "--certificate", file, "--certificate-format", "primo", kPrime60, "1000000007",
                         "2p127-1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    for (const std::string& line : lines) EXPECT_EQ(testsupport::StrictJsonError(line), "") << line;
    // The 60-digit prime and 2^127 - 1 by one ECPP chain each; below 2^64
    // there is no Primo certificate, and the member says null.
    EXPECT_EQ(CertificateMembers(lines[0]), std::vector<std::string>{file});
    EXPECT_EQ(CertificateMembers(lines[1]), std::vector<std::string>{"null"});
    EXPECT_EQ(CertificateMembers(lines[2]), std::vector<std::string>{file});
    const std::string text = Read("c.primo");
    const std::string head = "[PRIMO - Primality Certificate]\n";
    const std::size_t second = text.find("\n\n" + head);
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_EQ(text.find(head, second + 2 + head.size()), std::string::npos) << "two certificates, not more";
    const std::string parts[] = {text.substr(0, second + 1), text.substr(second + 2)};
    for (const std::string& part : parts) {
        const testsupport::PrimoVerdict verdict = testsupport::CheckPrimoCertificate(part);
        EXPECT_TRUE(verdict.valid) << verdict.why << "\n" << part;
    }
    EXPECT_NE(parts[1].find("DecimalSize=39\n"), std::string::npos) << parts[1];

    // --verify knows the exports for what they are.
    run = Run({"--verify", file});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, file + ": invalid: a Primo certificate; --verify checks the native form (--certificate-format native)\n");

    run = Run({"--certificate", "-", "7"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("'--certificate -' puts the certificates into the JSON output and needs '--json'"),
              std::string::npos)
        << run.err;
}

// A certificate whose check takes seconds: 2^19937 - 1 by N + 1 (P = 4 is
// the first parameter that works), twice.
std::string SlowCertificate() {
    mpz_t m;
    mpz_init(m);
    mpz_ui_pow_ui(m, 2, 19937);
    mpz_sub_ui(m, m, 1);
    std::string decimal(mpz_sizeinbase(m, 10) + 2, '\0');
    mpz_get_str(decimal.data(), 10, m);
    decimal.resize(decimal.find('\0'));
    mpz_clear(m);
    const std::string one = "vexolan primality certificate 1\nprime " + decimal + "\nstep n+1\nN " + decimal +
                            "\nP 4\nfactor 2\nend\n";
    return one + one;
}

TEST_F(CertificateCli, VerifyEndsAtTheTimeLimit) {
    Write("slow.txt", SlowCertificate());
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = Run({"--timeout", "0.3", "--verify", Path("slow.txt")});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Path("slow.txt") + ": not checked: the time limit of 0.3 s ran out\n");
    // The whole check takes about 5 s here (far more under the sanitizers,
    // hence the stretch).
    EXPECT_LT(seconds, 3.0 * testsupport::TimeScale());
}

TEST_F(CertificateCli, VerifyStopsAtCtrlC) {
    Write("slow.txt", SlowCertificate());
    // A small driver sends SIGINT half a second in and passes the status on.
    Write("drive.py",
          "import signal, subprocess, sys, time\n"
          "p = subprocess.Popen(sys.argv[1:], stderr=subprocess.PIPE)\n"
          "time.sleep(0.5)\n"
          "p.send_signal(signal.SIGINT)\n"
          "err = p.communicate()[1]\n"
          "sys.stdout.write(err.decode())\n"
          "sys.exit(p.returncode)\n");
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    RunOptions options;
    options.program = "/usr/bin/env";
    options.arguments = {"python3", Path("drive.py"), testsupport::ProgramPath(), "--verify", Path("slow.txt")};
    options.workingDirectory = dir_;
    options.timeout = std::chrono::seconds(60);
    const RunResult run = RunProgram("", options);
    EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
    EXPECT_EQ(run.out, Path("slow.txt") + ": not checked: interrupted\n");
}

// Every way the pipeline proves a prime leaves a certificate that --verify
// accepts, named as the JSON's "proof" says: trial division, the 64-bit
// test, N - 1, N + 1, both sides, ECPP, and the classic step above 1,000
// digits (2^4423 - 1, which went to the uncertified search before).
TEST_F(CertificateCli, EveryProofMethodHasACertificate) {
    struct Row {
        const char* input;
        const char* proof;
        const char* step;
    };
    const Row rows[] = {
        {"1000000007", "trial division", "step trial\n"},
        {"18446744073709551557", "BPSW below 2^64", "step bpsw64\n"},
        {"2p89-1", "N-1", "step n-1\n"},
        {"153*2p120-1", "N+1", "step n+1\n"},
        {"1000000000000000000981116715525527954236512651", "N^2-1", "step n^2-1\n"},
        {kPrime60, "ECPP", "step ecpp\n"},
        {"2p4423-1", "N+1", "step n+1\n"},
    };
    for (const Row& row : rows) {
        RunResult run = Run({"--json", "--certificate", "-", row.input});
        ASSERT_EQ(run.exitCode, 0) << row.input << ": " << run.err;
        EXPECT_NE(run.out.find(std::string("\"proven\":true,\"proof\":\"") + row.proof + "\",\"certificate\":\""),
                  std::string::npos)
            << row.input << ": " << run.out.substr(0, 400);
        const std::vector<std::string> members = CertificateMembers(run.out);
        ASSERT_EQ(members.size(), 1u) << row.input;
        EXPECT_NE(members[0].find(row.step), std::string::npos) << row.input << ": " << members[0].substr(0, 400);
        Write("one.txt", members[0]);
        run = Run({"--verify", Path("one.txt")});
        EXPECT_EQ(run.exitCode, 0) << row.input << ": " << run.err;
    }
}

}  // namespace
