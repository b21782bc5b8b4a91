// The quadratic sieve beside gp's factor on balanced semiprimes of 40 to 70
// digits (primes made by GMP from a fixed seed), on one thread and on every
// core: wall time, relations per second, the time in the sieve and in the
// linear algebra, and the ratio to gp measured in the same run. gp's own
// time is read from its gettime(), so its start-up is not counted; without
// gp installed its column stays empty.
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "factor/modern/siqs.h"
#include "tests/support/gmp_primes.h"

namespace {

// gp's time for factor(n) in seconds, or a negative number without gp.
double GpSeconds(const std::string& n) {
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

struct Run {
    double seconds = 0;
    modern::SiqsStats stats;
    bool split = false;
};

Run TimeSiqs(const modern::Nat& n, int threads) {
    modern::NoPoll poll;
    Run r;
    const auto t0 = std::chrono::steady_clock::now();
    const auto f = modern::SiqsFactor(n, threads, poll, 1, &r.stats);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.split = f.has_value() && (n % *f).IsZero() && !f->IsOne() && *f != n;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int max_digits = argc > 1 ? std::atoi(argv[1]) : 70;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, 1223);
    std::printf("SIQS beside gp factor(); %d cores\n", cores);
    std::printf("%6s %4s %7s %9s %9s %9s %9s %9s %9s %8s %8s\n", "digits", "k", "base", "1 thread",
                "all", "gp", "ratio1", "ratioAll", "rel/s", "sieve", "algebra");
    for (int digits = 40; digits <= max_digits; digits += 10) {
        const std::string p = vtest::RandomPrimeDecimal(state, digits / 2);
        const std::string q = vtest::RandomPrimeDecimal(state, digits - digits / 2);
        const modern::Nat n = *modern::Nat::FromDecimal(p) * *modern::Nat::FromDecimal(q);
        const Run one = TimeSiqs(n, 1);
        const Run all = TimeSiqs(n, cores);
        const double gp = GpSeconds(n.ToDecimal());
        const double relations = static_cast<double>(one.stats.full + one.stats.combined);
        std::printf("%6d %4u %7u %9.3f %9.3f %9.3f %9.2f %9.2f %9.0f %8.3f %8.3f%s\n", digits,
                    one.stats.multiplier, one.stats.factor_base, one.seconds, all.seconds, gp,
                    gp > 0 ? one.seconds / gp : 0.0, gp > 0 ? all.seconds / gp : 0.0,
                    relations / one.stats.sieve_seconds, one.stats.sieve_seconds,
                    one.stats.algebra_seconds, one.split && all.split ? "" : "  NOT SPLIT");
        std::fflush(stdout);
    }
    gmp_randclear(state);
    return 0;
}
