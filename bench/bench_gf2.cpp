// The linear algebra of the quadratic sieve on sieve-like random matrices of
// 50,000 to 500,000 columns: filtering and block Lanczos, with the time, the
// matrix left after filtering, the dependencies found (each checked by
// multiplying back) and the peak resident memory of the process so far.
//   bench_gf2 [LARGEST_COLUMNS] [--uniform] [THREADS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "factor/modern/gf2.h"

namespace {

using Columns = std::vector<std::vector<std::uint32_t>>;

// Entries as the sieve makes them: a few among the small primes (the dense
// rows), the rest spread out with density falling like 1/p (most rows then
// fall to the filters); or, the hard case, spread uniformly, so that nearly
// every row survives filtering and block Lanczos gets the whole matrix.
Columns SieveLike(std::mt19937_64& rng, std::uint32_t rows, std::uint32_t columns, bool uniform) {
    Columns cols(columns);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (auto& c : cols) {
        for (int k = 0; k < 8; ++k) c.push_back(static_cast<std::uint32_t>(rng() % 64));
        for (int k = 0; k < 14; ++k) {
            // rows^u for u uniform: as many entries per octave of row numbers.
            const double r = uniform ? unit(rng) * rows : std::pow(static_cast<double>(rows), unit(rng));
            c.push_back(static_cast<std::uint32_t>(std::min<double>(rows - 1, r)));
        }
    }
    return cols;
}

bool SumsToZero(const Columns& cols, std::uint32_t rows, const std::vector<std::uint32_t>& dep) {
    std::vector<std::uint8_t> parity(rows, 0);
    for (std::uint32_t j : dep)
        for (std::uint32_t r : cols[j]) parity[r] ^= 1;
    for (std::uint8_t p : parity)
        if (p) return false;
    return true;
}

double PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t largest = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 500000;
    const bool uniform = argc > 2 && std::string(argv[2]) == "--uniform";
    const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
    std::printf("threads %d, %s entries\n", threads, uniform ? "uniform" : "sieve-like");
    std::printf("%9s %9s %17s %6s %8s %6s %9s\n", "columns", "rows", "after filtering", "deps", "seconds", "good",
                "peak MiB");
    for (std::uint32_t columns : {50000u, 100000u, 250000u, 500000u}) {
        if (columns > largest) break;
        const std::uint32_t rows = columns - columns / 50;
        std::mt19937_64 rng(columns);
        const Columns cols = SieveLike(rng, rows, columns, uniform);
        modern::GF2Stats stats;
        const auto t0 = std::chrono::steady_clock::now();
        const auto deps = modern::NullSpaceGF2(cols, rows, 64, &stats, threads);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::size_t good = 0;
        for (const auto& d : deps) good += SumsToZero(cols, rows, d);
        char reduced[40];
        std::snprintf(reduced, sizeof reduced, "%ux%u%s", stats.reduced_rows, stats.reduced_columns,
                      stats.lanczos ? " BL" : "");
        std::printf("%9u %9u %17s %6zu %8.2f %6zu %9.0f\n", columns, rows, reduced, deps.size(), seconds, good,
                    PeakMiB());
        std::fflush(stdout);
    }
    return 0;
}
