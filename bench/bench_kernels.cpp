// The kernels' choices and the long probable-prime test, beside the peers in
// the same run:
//   - trial division above 2^64: each path of each case on the measurement's
//     own samples (nanoseconds per divisor), which path the program chose,
//     and its ratio to the plain `unsigned __int128 % d` loop;
//   - BPSW of a 5,001-digit prime: ours (52-bit lanes where the processor
//     has IFMA, and on 64-bit limbs) beside FLINT's fmpz_is_probabprime and
//     gp's ispseudoprime (timed by gp itself, without its start-up). The
//     prime is read from the file named by VEXOLAN_BENCH_PRIME (decimal
//     figures); without it this part is skipped with a note, since finding
//     a 5,001-digit prime takes minutes.
// Best of three runs each; the processor is named first.
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(VEXOLAN_HAVE_FLINT)
#include <flint/fmpz.h>
#endif

#include "bench/processor.h"
#include "factor/kernels/trialdiv.h"
#include "factor/modern/bpsw.h"
#include "factor/modern/mont52.h"

namespace {

using bench::ProcessorName;

template <class F>
double BestSeconds(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void TrialDivision() {
    using factor_kernels::TrialCase;
    const struct {
        TrialCase which;
        const char* name;
        double divisors;
    } cases[] = {{TrialCase::Short128, "2^67-1 by 1,024 divisors from 2^21", 1024},
                 {TrialCase::TwoLimbs, "2^127-1 by 512 divisors from 10^7", 512},
                 {TrialCase::Long, "(2^127-1)^4 by 512 divisors from 10^7", 512}};
    std::printf("\nTrial division above 2^64 (ns per divisor, best of 5 after a warm-up):\n");
    for (const auto& c : cases) {
        std::printf("  %s\n", c.name);
        double plain = 0, chosenTime = 0;
        const auto chosen = factor_kernels::ChosenTrialPath(c.which);
        for (int round = 0; round < 3; ++round) {   // the least of three measurements per path
            for (const auto& [path, ns] : factor_kernels::TrialPathTimings(c.which)) {
                if (round < 2) continue;
                if (ns <= 0) {
                    std::printf("    %-28s  (switched off, or not on this processor)\n", factor_kernels::TrialPathName(path));
                    continue;
                }
                std::printf("    %-28s %8.2f%s\n", factor_kernels::TrialPathName(path), ns / c.divisors,
                            path == chosen ? "   <- chosen" : "");
                if (path == factor_kernels::TrialPath::Plain128) plain = ns;
                if (path == chosen) chosenTime = ns;
            }
        }
        if (plain > 0 && chosenTime > 0)
            std::printf("    chosen path %.2fx faster than the plain unsigned __int128 %% d loop\n", plain / chosenTime);
    }
}

std::string GpIspseudoprimeSeconds(const std::string& decimal, double& seconds) {
    char name[] = "/tmp/bench-kernels-gp-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "no temporary file";
    std::FILE* script = fdopen(fd, "w");
    std::fprintf(script, "default(parisizemax, 1000000000);\np=%s;\nbest=10^9;for(i=1,3,t=getabstime();"
                         "r=ispseudoprime(p);best=min(best,getabstime()-t));print(r,\" \",best);\nquit\n",
                 decimal.c_str());
    std::fclose(script);
    const std::string command = std::string("gp -q -f < ") + name + " 2>/dev/null";
    std::FILE* out = popen(command.c_str(), "r");
    std::string text;
    if (out != nullptr) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
        pclose(out);
    }
    std::remove(name);
    std::istringstream in(text);
    int verdict = -1;
    double ms = -1;
    in >> verdict >> ms;
    if (verdict != 1 || ms < 0) return "gp did not answer 1 (" + text + ")";
    seconds = ms / 1000;
    return "";
}

void LongProbablePrime() {
    const char* file = std::getenv("VEXOLAN_BENCH_PRIME");
    std::printf("\nBPSW of a 5,001-digit prime:\n");
    if (file == nullptr) {
        std::printf("  skipped: set VEXOLAN_BENCH_PRIME to a file with the prime's decimal figures\n");
        return;
    }
    std::ifstream in(file);
    std::string decimal;
    in >> decimal;
    const auto n = modern::Nat::FromDecimal(decimal);
    if (!n) {
        std::printf("  skipped: %s holds no decimal number\n", file);
        return;
    }
    std::printf("  %zu digits\n", decimal.size());
    const modern::Lanes52 preferred = modern::Lanes52InUse();
    bool verdict = false;
    const double ours = BestSeconds(3, [&] { verdict = modern::Bpsw(*n).IsPrime(); });
    modern::UseLanes52(modern::Lanes52::Off);
    const double ours64 = BestSeconds(2, [&] { verdict = verdict && modern::Bpsw(*n).IsPrime(); });
    modern::UseLanes52(preferred);
    const std::string name = std::string("vexolan (") + modern::Lanes52Name(preferred) + ")";
    std::printf("  %-32s %8.3f s%s\n", name.c_str(), ours, verdict ? "" : "  NOT PRIME?");
    std::printf("  %-32s %8.3f s\n", "vexolan (64-bit limbs)", ours64);
    double gp = 0;
    const std::string gpProblem = GpIspseudoprimeSeconds(decimal, gp);
    if (gpProblem.empty())
        std::printf("  %-32s %8.3f s   ratio %.2f (64-bit limbs %.2f)\n", "gp ispseudoprime", gp, ours / gp,
                    ours64 / gp);
    else
        std::printf("  gp: %s\n", gpProblem.c_str());
#if defined(VEXOLAN_HAVE_FLINT)
    fmpz_t f;
    fmpz_init(f);
    fmpz_set_str(f, decimal.c_str(), 10);
    int flintVerdict = 0;
    const double flint = BestSeconds(3, [&] { flintVerdict = fmpz_is_probabprime(f); });
    fmpz_clear(f);
    std::printf("  %-32s %8.3f s   ratio %.2f (64-bit limbs %.2f)%s\n", "FLINT fmpz_is_probabprime", flint, ours / flint,
                ours64 / flint, flintVerdict ? "" : "  FLINT says composite");
#else
    std::printf("  FLINT: not found at build time\n");
#endif
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("bench_kernels on %s\n", ProcessorName().c_str());
    TrialDivision();
    LongProbablePrime();
    return 0;
}
