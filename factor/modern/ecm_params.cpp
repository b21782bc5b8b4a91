// Dickman's rho, the success probability of a curve, the work of a curve and
// the default B2 (see ecm_params.h).
//
// rho is tabulated once on a grid of step h = 1/256 up to u = 64 from
// rho(u) = 1 on [0, 1] and the integral form u rho(u) = integral of rho over
// [u - 1, u], taken by the trapezoidal rule and solved for rho(u):
//     rho(u) (u - h/2) = h (rho(u - 1)/2 + sum of rho at the grid points
//                          strictly inside (u - 1, u)).
// Only positive terms are added, so the relative error stays small where
// rho is tiny (the derivative form loses it to cancellation). Between grid
// points rho is interpolated geometrically. The integral of P is taken by
// Simpson's rule in s = ln q on 256 intervals.
#include "factor/modern/ecm_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace modern {
namespace {

constexpr int kRhoSteps = 256;     // grid points per unit of u
constexpr int kRhoUnits = 64;
constexpr double kSuyamaSmoothness = 3.134;   // ln of the family's extra smoothness
constexpr double kStage1PerB1 = 13.7;         // products per unit of B1
constexpr double kPairsPerPrime = 0.88;       // stage-2 pairs per prime in (B1, B2]
constexpr double kStage2PerPair = 1.15;       // a product and a difference

const std::vector<double>& RhoTable() {
    static const std::vector<double> table = [] {
        const int size = kRhoUnits * kRhoSteps + 1;
        std::vector<double> rho(static_cast<std::size_t>(size), 1.0);
        const double h = 1.0 / kRhoSteps;
        // window = the sum of rho over the grid points strictly inside
        // (u - 1, u), kept as u moves on.
        double window = 0;
        for (int k = 1; k < kRhoSteps; ++k) window += 1.0;
        for (int i = kRhoSteps + 1; i < size; ++i) {
            const double u = i * h;
            // The window for u: drop rho(u - 1 - h + h) = rho[i - steps], add rho[i - 1].
            window += rho[static_cast<std::size_t>(i - 1)] - rho[static_cast<std::size_t>(i - kRhoSteps)];
            const double edge = rho[static_cast<std::size_t>(i - kRhoSteps)] / 2;
            rho[static_cast<std::size_t>(i)] = h * (edge + window) / (u - h / 2);
        }
        return rho;
    }();
    return table;
}

// The primes up to x, about (the logarithmic integral's first terms).
double PrimesBelow(double x) {
    if (x < 3) return 0;
    const double l = std::log(x);
    return x / l * (1 + 1 / l + 2 / (l * l));
}

}  // namespace

double DickmanRho(double u) {
    if (u <= 1) return 1;
    const std::vector<double>& rho = RhoTable();
    const double at = u * kRhoSteps;
    const std::size_t i = static_cast<std::size_t>(at);
    if (i + 1 >= rho.size()) return 0;
    const double frac = at - static_cast<double>(i);
    if (rho[i + 1] <= 0) return 0;
    return rho[i] * std::pow(rho[i + 1] / rho[i], frac);
}

double EcmCurveProbability(double digits, std::uint64_t b1, std::uint64_t b2) {
    if (b1 < 2) return 0;
    const double log_x = (digits - 0.5) * std::log(10.0) - kSuyamaSmoothness;
    if (log_x <= 0) return 1;
    const double a = std::log(static_cast<double>(b1));
    double p = DickmanRho(log_x / a);
    if (b2 > b1) {
        const double lo = a, hi = std::min(std::log(static_cast<double>(b2)), log_x);
        if (hi > lo) {
            constexpr int kIntervals = 256;
            const double h = (hi - lo) / kIntervals;
            double sum = 0;
            for (int i = 0; i <= kIntervals; ++i) {
                const double s = lo + i * h;
                const double f = DickmanRho((log_x - s) / a) / s;
                sum += (i == 0 || i == kIntervals) ? f : (i % 2 ? 4 * f : 2 * f);
            }
            p += sum * h / 3;
        }
    }
    return std::min(p, 1.0);
}

double EcmStage1Work(std::uint64_t b1) { return kStage1PerB1 * static_cast<double>(b1); }

double EcmCurveWork(std::uint64_t b1, std::uint64_t b2) {
    double work = EcmStage1Work(b1);
    if (b2 > b1) {
        const double primes = PrimesBelow(static_cast<double>(b2)) - PrimesBelow(static_cast<double>(b1));
        work += kStage2PerPair * kPairsPerPrime * std::max(0.0, primes);
    }
    return work;
}

std::uint64_t EcmDefaultB2(std::uint64_t b1) {
    // Stage-2 work grows with B2; find where it meets stage 1's by bisection
    // on a logarithmic scale.
    const double target = 2 * EcmStage1Work(b1);
    double lo = static_cast<double>(b1), hi = static_cast<double>(b1) * 1e6;
    for (int i = 0; i < 100; ++i) {
        const double mid = std::sqrt(lo * hi);
        if (EcmCurveWork(b1, static_cast<std::uint64_t>(mid)) < target) lo = mid;
        else hi = mid;
    }
    // Two significant digits are plenty.
    const double scale = std::pow(10.0, std::floor(std::log10(lo)) - 1);
    return static_cast<std::uint64_t>(std::round(lo / scale) * scale);
}

std::string EcmExpectations(std::uint64_t b1, std::uint64_t b2, double seconds_per_curve) {
    std::string curves = "Expected curves for a factor of\n", times = "Expected time (one thread):\n";
    char buffer[128];
    for (int digits = 25; digits <= 60; digits += 5) {
        const double p = EcmCurveProbability(digits, b1, b2);
        const double expected = p > 0 ? 1 / p : INFINITY;
        std::snprintf(buffer, sizeof buffer, "  %d digits: %.4g\n", digits, expected);
        curves += buffer;
        const double seconds = expected * seconds_per_curve;
        if (seconds < 60) std::snprintf(buffer, sizeof buffer, "  %d digits: %.2fs\n", digits, seconds);
        else if (seconds < 3600 * 2) std::snprintf(buffer, sizeof buffer, "  %d digits: %.1fm\n", digits, seconds / 60);
        else if (seconds < 86400 * 3) std::snprintf(buffer, sizeof buffer, "  %d digits: %.1fh\n", digits, seconds / 3600);
        else std::snprintf(buffer, sizeof buffer, "  %d digits: %.4gd\n", digits, seconds / 86400);
        times += buffer;
    }
    return curves + times;
}

}  // namespace modern
