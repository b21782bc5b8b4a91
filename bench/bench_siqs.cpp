// The quadratic sieve beside gp's factor() and FLINT's fmpz_factor on
// balanced semiprimes (primes made by GMP from a fixed seed), in one run:
//   - one thread at 50, 60, 70 and 80 digits, with the ratio to the faster
//     of the two peers;
//   - every core at 80 digits, with the ratio to gp on one core;
//   - with --big, every core at 90 and 100 digits (no peers: they take hours).
// For each run: wall and processor time, relations per second, the matrix
// after filtering, and the time in the sieve and in the linear algebra.
// "whole" is the whole program (vexolan -j 1 N, the ECM run before the sieve
// included) when its binary is found (VEXOLAN_BINARY or
// build*/dialogue/vexolan). The one-thread ratios are of processor seconds
// (the machine is shared; gp's gettime() counts those, and its start-up is
// not counted); a peer that is missing leaves its column empty.
//   bench_siqs [--big] [--upto DIGITS]          the table (--upto 70: without 80)
//   bench_siqs --show DIGITS                     prints that size's number
//   bench_siqs --only DIGITS [THREADS] [--peers] [--ecm] [--progress]
//                                               one size of it, with its counts
//                                               (and the ECM run's cost by step)
// VEXOLAN_SIQS_PARAMS="base,blocks,lp_mult,dlp_exponent,cut" replaces the
// sieve's parameter row, for tuning.
// VEXOLAN_SIQS_QBITS=BITS sets the size of the primes in A (11.5 by default).
#include <gmp.h>
#ifdef VEXOLAN_HAVE_FLINT
#include <flint/fmpz.h>
#include <flint/fmpz_factor.h>
#endif

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "factor/modern/ecm.h"
#include "factor/modern/siqs.h"
#include "factor/modern/siqs_pretest.h"
#include "tests/support/gmp_primes.h"

namespace {

using Seconds = double;

Seconds Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// gp's time for factor(n) in seconds, or a negative number without gp.
Seconds GpSeconds(const std::string& n) {
    const std::string cmd = "echo 'n=" + n +
                            "; gettime(); f=factor(n); print(gettime())' | gp -q -s 200000000 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return -1;
    char line[256] = {0};
    double ms = -1;
    if (fgets(line, sizeof line, pipe)) ms = std::atof(line);
    if (pclose(pipe) != 0 || line[0] == 0) return -1;
    return ms / 1000.0;
}

// Processor seconds (user and system) of this process or of its children
// that have ended: on a shared machine the one-thread figures are compared
// by these, as gp's gettime() counts them, so that other work's share of
// the cores does not count against either side.
Seconds CpuSeconds(int who = RUSAGE_SELF) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec * 1e-6 +
           static_cast<double>(u.ru_stime.tv_sec) + u.ru_stime.tv_usec * 1e-6;
}

Seconds FlintSeconds(const std::string& n) {
#ifdef VEXOLAN_HAVE_FLINT
    fmpz_t x;
    fmpz_init(x);
    fmpz_set_str(x, n.c_str(), 10);
    fmpz_factor_t f;
    fmpz_factor_init(f);
    const Seconds c0 = CpuSeconds();
    fmpz_factor(f, x);
    const Seconds s = CpuSeconds() - c0;
    const bool split = f->num == 2;
    fmpz_factor_clear(f);
    fmpz_clear(x);
    return split ? s : -1;
#else
    (void)n;
    return -1;
#endif
}

std::string VexolanBinary() {
    if (const char* b = std::getenv("VEXOLAN_BINARY")) return b;
    for (const char* dir : {"build-bench", "build", "../build"}) {
        const std::string path = std::string(dir) + "/dialogue/vexolan";
        if (std::ifstream(path).good()) return path;
    }
    return "";
}

// The whole program on one thread, or a negative number without its binary.
Seconds WholeSeconds(const std::string& n) {
    const std::string binary = VexolanBinary();
    if (binary.empty()) return -1;
    const Seconds c0 = CpuSeconds(RUSAGE_CHILDREN);
    const std::string cmd = binary + " -j 1 " + n + " > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    return CpuSeconds(RUSAGE_CHILDREN) - c0;
}

// Never stops; wants a progress line every `every` seconds, printed with the
// time since the start (for runs too long to wait for, the rate and the ETA).
class TalkingPoll final : public modern::Poll {
public:
    explicit TalkingPoll(double every) : every_(every), start_(std::chrono::steady_clock::now()) {}
    bool Check() override { return false; }
    bool ProgressWanted() const override { return Since(start_) >= next_; }
    void Progress(std::string_view what) override {
        std::fprintf(stderr, "[%.0f s] %.*s\n", Since(start_), static_cast<int>(what.size()), what.data());
        next_ = Since(start_) + every_;
    }

private:
    double every_, next_ = 0;
    std::chrono::steady_clock::time_point start_;
};

bool g_talk = false;  // --progress: progress lines on standard error every minute

struct Run {
    Seconds seconds = 0, cpu = 0;
    modern::SiqsStats stats;
    bool split = false;
};

Run TimeSiqs(const modern::Nat& n, int threads) {
    modern::NoPoll quiet;
    TalkingPoll talking(60);
    modern::Poll& poll = g_talk ? static_cast<modern::Poll&>(talking) : quiet;
    Run r;
    const auto t0 = std::chrono::steady_clock::now();
    const Seconds c0 = CpuSeconds();
    const auto f = modern::SiqsFactor(n, threads, poll, 1, &r.stats);
    r.seconds = Since(t0);
    r.cpu = CpuSeconds() - c0;
    r.split = f.has_value() && (n % *f).IsZero() && !f->IsOne() && *f != n;
    return r;
}

std::string Semiprime(gmp_randstate_t state, int digits) {
    const std::string p = vtest::RandomPrimeDecimal(state, digits / 2);
    const std::string q = vtest::RandomPrimeDecimal(state, digits - digits / 2);
    return (*modern::Nat::FromDecimal(p) * *modern::Nat::FromDecimal(q)).ToDecimal();
}

void PrintHeader() {
    std::printf("%6s %3s %4s %7s %8s %9s %9s %9s %9s %9s %7s %7s %8s %15s %8s %8s %s\n", "digits", "thr", "k",
                "base", "fulls", "siqs s", "siqs cpu", "whole cpu", "gp cpu", "flint cpu", "ratio", "whole",
                "rel/s", "matrix", "sieve", "algebra", "");
}

// One thread: the ratios of processor seconds, the sieve's and the whole
// program's, to the faster peer's. All cores: the ratio of the sieve's wall
// time to gp's processor seconds on one core.
void PrintRow(int digits, int threads, const Run& r, Seconds whole, Seconds gp, Seconds flint, const char* vs) {
    Seconds peer = -1;
    if (std::strcmp(vs, "gp") == 0) peer = gp;
    else if (gp > 0 && flint > 0) peer = std::min(gp, flint);
    else peer = gp > 0 ? gp : flint;
    const bool one_thread = threads == 1;
    const double ours = one_thread ? r.cpu : r.seconds;
    const double relations = static_cast<double>(r.stats.full + r.stats.combined);
    char matrix[32];
    std::snprintf(matrix, sizeof matrix, "%ux%u%s", r.stats.matrix_rows, r.stats.matrix_columns,
                  r.stats.lanczos ? " BL" : "");
    std::printf("%6d %3d %4u %7u %8llu %9.2f %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f %8.0f %15s %8.2f %8.2f%s\n", digits,
                threads, r.stats.multiplier, r.stats.factor_base, static_cast<unsigned long long>(r.stats.full),
                r.seconds, r.cpu, whole, gp, flint, peer > 0 ? ours / peer : 0.0,
                peer > 0 && whole > 0 ? whole / peer : 0.0, relations / r.stats.sieve_seconds, matrix,
                r.stats.sieve_seconds, r.stats.algebra_seconds, r.split ? "" : "  NOT SPLIT");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool big = false, peers = false, ecm = false;
    int only = 0, only_threads = 1, upto = 80, show = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--big") == 0) big = true;
        if (std::strcmp(argv[i], "--peers") == 0) peers = true;
        if (std::strcmp(argv[i], "--ecm") == 0) ecm = true;
        if (std::strcmp(argv[i], "--progress") == 0) g_talk = true;
        if (std::strcmp(argv[i], "--upto") == 0 && i + 1 < argc) upto = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--show") == 0 && i + 1 < argc) show = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = std::atoi(argv[++i]);
            if (i + 1 < argc) only_threads = std::atoi(argv[++i]);
        }
    }
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 1223);
    if (show > 0) {
        std::string n;
        for (int d = 40; d <= show; d += 10) n = Semiprime(state, d);
        std::printf("%s\n", n.c_str());
        gmp_randclear(state);
        return 0;
    }
    if (only > 0) {
        for (int d = 40; d < only; d += 10) Semiprime(state, d);  // the same numbers as the table
        const std::string n = Semiprime(state, only);
        PrintHeader();
        const Run r = TimeSiqs(*modern::Nat::FromDecimal(n), only_threads);
        PrintRow(only, only_threads, r, peers ? WholeSeconds(n) : -1, peers ? GpSeconds(n) : -1,
                 peers ? FlintSeconds(n) : -1, "");
        std::printf("cpu %.2f s, polynomials %llu, candidates %llu, fulls %llu, partials %llu, from cycles %llu, "
                    "large bound %u, cofactor bound %llu, blocks %u\n",
                    r.cpu, static_cast<unsigned long long>(r.stats.polynomials),
                    static_cast<unsigned long long>(r.stats.candidates),
                    static_cast<unsigned long long>(r.stats.full), static_cast<unsigned long long>(r.stats.partial),
                    static_cast<unsigned long long>(r.stats.combined), r.stats.large_bound,
                    static_cast<unsigned long long>(r.stats.dlp_bound), r.stats.blocks);
        if (ecm) {
            // What the ECM run before the sieve costs, one thread, step by
            // step, beside the planner's estimate (siqs_pretest.h).
            const int size = static_cast<int>(n.size());
            for (const modern::EcmStep& step : modern::EcmPlanBeforeSiqs(size).steps) {
                modern::NoPoll poll;
                const Seconds c0 = CpuSeconds();
                modern::Ecm(*modern::Nat::FromDecimal(n), modern::EcmPlan{{step}}, 1, poll, 1);
                std::printf("ECM %llu curves at B1=%llu: %.2f s cpu (planned %.2f s)\n",
                            static_cast<unsigned long long>(step.curves), static_cast<unsigned long long>(step.b1),
                            CpuSeconds() - c0,
                            static_cast<double>(step.curves) * modern::EcmCurveSecondsEstimate(size, step.b1, step.b2));
            }
            std::printf("sieve %.2f s cpu (planned %.2f s)\n", r.cpu, modern::SiqsSecondsEstimate(size));
        }
        gmp_randclear(state);
        return 0;
    }
    std::printf("SIQS beside gp factor() and FLINT fmpz_factor; %d cores; ratio = siqs / faster peer "
                "(one thread) or / gp on one core (all cores)\n", cores);
    PrintHeader();
    std::string n80;
    Seconds gp80 = -1;
    for (int digits = 40; digits <= 80; digits += 10) {
        const std::string n = Semiprime(state, digits);
        if (digits == 40 || digits > upto) continue;  // 40: keeps the numbers of earlier runs
        const Run one = TimeSiqs(*modern::Nat::FromDecimal(n), 1);
        const Seconds gp = GpSeconds(n);
        if (digits == 80) n80 = n, gp80 = gp;
        PrintRow(digits, 1, one, WholeSeconds(n), gp, FlintSeconds(n), "");
    }
    if (!n80.empty()) {
        const Run all = TimeSiqs(*modern::Nat::FromDecimal(n80), cores);
        PrintRow(80, cores, all, -1, gp80, -1, "gp");
    }
    if (big) {
        for (int digits : {90, 100}) {
            const std::string n = Semiprime(state, digits);
            PrintRow(digits, cores, TimeSiqs(*modern::Nat::FromDecimal(n), cores), -1, -1, -1, "");
        }
    }
    gmp_randclear(state);
    return 0;
}
