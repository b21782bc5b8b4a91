// Exact small square-root steps: floating-point estimates corrected by exact
// integer tests.
//
// NextRootDigitExact solves c^2 + s c <= y: the positive root of
// c^2 + s c - y = 0 is 2y / (s + sqrt(s^2 + 4y)), a form without cancellation;
// computed in long double it is within a small fraction of the true value,
// and the integer tests then move c to the exact answer.
#include "arith/kernels/sqrt.h"

#include <cmath>

namespace kernels {

namespace {
long rootCorrections = 0;
}

long RootCorrectionCount() { return rootCorrections; }
void CountRootCorrection() { ++rootCorrections; }

std::int64_t IntegerSqrt(std::int64_t y) {
    std::int64_t s = static_cast<std::int64_t>(std::sqrt(static_cast<double>(y)));
    while (s > 0 && s * s > y) --s;
    while ((s + 1) * (s + 1) <= y) ++s;
    return s;
}

std::int64_t NextRootDigitExact(__int128 s, __int128 y) {
    constexpr std::int64_t kMaxDigit = 9999999;
    const long double sf = static_cast<long double>(s);
    const long double yf = static_cast<long double>(y);
    const long double root = 2.0L * yf / (sf + std::sqrt(sf * sf + 4.0L * yf));
    std::int64_t c = static_cast<std::int64_t>(root);
    if (c > kMaxDigit) c = kMaxDigit;
    if (c < 0) c = 0;
    while (c > 0 && static_cast<__int128>(c) * (s + c) > y) --c;
    while (c < kMaxDigit && static_cast<__int128>(c + 1) * (s + c + 1) <= y) ++c;
    return c;
}

}  // namespace kernels
