/*
 * Settles one scale factor for the process and stretches test durations by it, as milliseconds or
 * as decimal text.
 */
#include "tests/support/time_scale.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace testsupport {

double TimeScale() {
    // Computed on the first call only; later changes to the environment have no effect.
    static const double scale = [] {
        if (const char* text = std::getenv("VEXOLAN_TEST_TIME_SCALE")) {
            char* end = nullptr;
            const double value = std::strtod(text, &end);
            // Empty text, trailing characters as in "2x", NaN and values below 1 fall through to
            // the build's default.
            if (end != text && *end == '\0' && value >= 1) return value;
        }
#ifdef VEXOLAN_SANITIZED
        return 4.0;
#else
        return 1.0;
#endif
    }();
    return scale;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds duration) {
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(duration.count()) * TimeScale()));
}

std::string ScaledSeconds(double seconds) {
    // A plain decimal, as --timeout takes it (no exponent, however large).
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << seconds * TimeScale();
    std::string value = text.str();
    // "1.200" becomes "1.2"; "10.000" stops at the point, keeping the 10 whole.
    value.erase(value.find_last_not_of('0') + 1);
    if (value.back() == '.') value.pop_back();
    return value;
}

}  // namespace testsupport
