// Certificate checks against the proofs that made them, and beside gp's
// own checker, in one run.
//
// For random primes of 200 and 500 digits (GMP seed 20261225 + digits, the
// primes of bench_ecpp; other sizes on the command line) and for the
// Mersenne primes 2^4423 - 1, 2^9689 - 1 and 2^19937 - 1 (classic steps):
//   prove        Certify on `-j` threads (default 4), no recent certificate;
//   verify       the native certificate checked on one thread;
//   v/prove      verify as a fraction of prove;
//   polls/s      how often the check asked its poll (the aim: about 1000);
//   gp check     gp's primecertisvalid on our PARI form of an elliptic-curve
//                chain of the same prime, timed inside gp, beside our check
//                of that same chain (ecpp v) — the ratio ecpp v / gp check;
//   KB           the native, PARI and Primo sizes.
// The CPU is named in the header; each figure is the best of `--repeat`.
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gp_timer.h"
#include "bench/processor.h"
#include "factor/modern/certificate.h"
#include "factor/modern/ecpp.h"
#include "tests/support/gmp_primes.h"

namespace {

constexpr unsigned long kSeed = 20261225;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string CpuName() { return bench::ProcessorName("unknown CPU"); }

class CountingPoll final : public modern::Poll {
public:
    bool Check() override {
        ++count;
        return false;
    }
    long count = 0;
};

// Seconds gp spends in primecertisvalid on the PARI text; -1 when gp is
// missing, failed or said invalid.
double GpCheckSeconds(const std::string& pari) {
    return bench::GpTimedSeconds("/tmp/vexolan-bench-certificates.gp",
                                 "default(parisizemax, 2000000000);\nc = " + pari +
                                     ";\nt = getabstime(); r = primecertisvalid(c); print(getabstime() - t, \" \", r);\n");
}

struct Row {
    std::string name;
    double prove = -1, verify = -1, polls_per_second = 0;
    double ecpp_verify = -1, gp_check = -1;
    std::size_t native_bytes = 0, pari_bytes = 0, primo_bytes = 0;
};

modern::CertifyResult Prove(const modern::Nat& n, int threads, bool ecpp_only) {
    modern::NoPoll poll;
    modern::CertifyOptions options;
    options.threads = threads;
    options.seconds = 3600;
    options.use_recent = false;
    options.ecpp_only = ecpp_only;
    options.classic_only = modern::CertifyClassicOnly(n);
    return modern::Certify(n, poll, options);
}

// The best time of `repeat` checks of the text; -1 when invalid.
double CheckSeconds(const std::string& text, int repeat, long* polls) {
    double best = -1;
    for (int r = 0; r < repeat; ++r) {
        CountingPoll poll;
        const double start = Now();
        const modern::CheckResult check = modern::CheckCertificateText(text, poll);
        const double seconds = Now() - start;
        if (!check.valid) return -1;
        if (best < 0 || seconds < best) best = seconds;
        *polls = poll.count;
    }
    return best;
}

Row Measure(const std::string& name, const modern::Nat& n, int threads, int repeat, bool peers) {
    Row row;
    row.name = name;
    double best = -1;
    modern::CertifyResult made;
    for (int r = 0; r < repeat; ++r) {
        const double start = Now();
        made = Prove(n, threads, false);
        const double seconds = Now() - start;
        if (made.outcome != modern::CertifyOutcome::Proven) return row;
        if (best < 0 || seconds < best) best = seconds;
    }
    row.prove = best;
    const std::string text = modern::WriteCertificate(made.certificate);
    row.native_bytes = text.size();
    long polls = 0;
    row.verify = CheckSeconds(text, repeat, &polls);
    if (row.verify > 0) row.polls_per_second = static_cast<double>(polls) / row.verify;
    if (modern::CertifyClassicOnly(n)) return row;
    // The elliptic-curve chain, for the two exports and gp.
    const modern::CertifyResult chain = Prove(n, threads, true);
    if (chain.outcome != modern::CertifyOutcome::Proven) return row;
    const std::string chain_text = modern::WriteCertificate(chain.certificate);
    long chain_polls = 0;
    row.ecpp_verify = CheckSeconds(chain_text, repeat, &chain_polls);
    const std::optional<std::string> pari = modern::WritePariCertificate(chain.certificate);
    const std::optional<std::string> primo = modern::WritePrimoCertificate(chain.certificate);
    row.pari_bytes = pari ? pari->size() : 0;
    row.primo_bytes = primo ? primo->size() : 0;
    if (peers && pari) {
        double gp = -1;
        for (int r = 0; r < repeat; ++r) {
            const double s = GpCheckSeconds(*pari);
            if (s >= 0 && (gp < 0 || s < gp)) gp = s;
        }
        row.gp_check = gp;
    }
    return row;
}

std::string Seconds(double s) {
    if (s < 0) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", s);
    return buffer;
}

std::string Ratio(double a, double b) {
    if (a < 0 || b <= 0) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", a / b);
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int repeat = 1, threads = 4;
    bool peers = true, mersenne = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
        else if (a == "-j" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (a == "--no-peers") peers = false;
        else if (a == "--no-mersenne") mersenne = false;
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {200, 500};
    if (peers && std::system("command -v gp >/dev/null 2>&1") != 0) {
        std::printf("gp is not installed: no peer column\n");
        peers = false;
    }
    std::printf("Certificate checks, %s; proofs on %d threads, checks on one; primes from GMP seed %lu + digits\n",
                CpuName().c_str(), threads, kSeed);
    std::printf("%-12s %9s %9s %8s %8s %9s %9s %8s %8s %8s %8s\n", "prime", "prove", "verify", "v/prove", "polls/s",
                "ecpp v", "gp check", "v/gp", "KB", "pari KB", "primo KB");
    std::vector<std::pair<std::string, modern::Nat>> primes;
    for (int digits : sizes) {
        gmp_randstate_t state;
        gmp_randinit_default(state);
        gmp_randseed_ui(state, kSeed + static_cast<unsigned long>(digits));
        primes.emplace_back(std::to_string(digits) + " digits", *modern::Nat::FromDecimal(vtest::RandomPrimeDecimal(state, digits)));
        gmp_randclear(state);
    }
    if (mersenne)
        for (unsigned p : {4423u, 9689u, 19937u})
            primes.emplace_back("2^" + std::to_string(p) + "-1", (modern::Nat(1) << p) - modern::Nat(1));
    for (const auto& [name, n] : primes) {
        const Row row = Measure(name, n, threads, repeat, peers);
        std::printf("%-12s %9s %9s %8s %8.0f %9s %9s %8s %8zu %8zu %8zu\n", row.name.c_str(), Seconds(row.prove).c_str(),
                    Seconds(row.verify).c_str(), Ratio(row.verify, row.prove).c_str(), row.polls_per_second,
                    Seconds(row.ecpp_verify).c_str(), Seconds(row.gp_check).c_str(),
                    Ratio(row.ecpp_verify, row.gp_check).c_str(), row.native_bytes / 1024, row.pari_bytes / 1024,
                    row.primo_bytes / 1024);
        std::fflush(stdout);
    }
    return 0;
}
