// One-digit division and multiplication, and the lazy window of the long
// division and the square root (see div.h).
//
// CollapseTop. Let low = sum_{k<t} w[k] B^k (B = 10^7). The carry from below is
// c = floor(low / B^t). For t >= 3, low / B^(t-2) = w[t-1] B + w[t-2] + tail
// with |tail| <= bound / (B - 1), since every lower position is below `bound`
// in magnitude. So with num = w[t-1] B + w[t-2] = c0 B^2 + r (0 <= r < B^2),
// c = c0 whenever r - tail cannot leave [0, B^2), that is when
// tailBound <= r < B^2 - tailBound; otherwise (a few times in 10^4) the low
// positions are folded exactly. Then A = sum_{k>=t} w[k] B^(k-t) + c, the
// position t-1 gives up c B^t (it becomes w[t-1] - c B), and A is written back
// into w[t..top) as digits.
#include "arith/kernels/div.h"

#include "arith/kernels/simd.h"

namespace kernels {
namespace {

constexpr std::int64_t B = 10000000;
constexpr __int128 B2 = static_cast<__int128>(B) * B;

long addBacks = 0;

inline __int128 FloorDiv(__int128 x, __int128 d) {
    __int128 q = x / d;
    if (x % d != 0 && x < 0) --q;
    return q;
}

__attribute__((always_inline)) inline void
SubtractBody(std::int64_t* __restrict w, const Digit* __restrict v, int n, std::uint32_t q) {
    const std::uint64_t q64 = q;
    for (int i = 0; i < n; ++i) w[i] -= static_cast<std::int64_t>(v[i] * q64);
}

void SubtractBaseline(std::int64_t* w, const Digit* v, int n, std::uint32_t q) {
    SubtractBody(w, v, n, q);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void
SubtractAvx2(std::int64_t* w, const Digit* v, int n, std::uint32_t q) {
    SubtractBody(w, v, n, q);
}
#endif

}  // namespace

std::uint32_t DivideByDigit(Digit* digits, int len, std::uint32_t d) {
    std::uint64_t rem = 0;
    for (int i = len - 1; i >= 0; --i) {
        const std::uint64_t t = rem * B + digits[i];
        const std::uint64_t q = t / d;
        digits[i] = static_cast<Digit>(q);
        rem = t - q * d;
    }
    return static_cast<std::uint32_t>(rem);
}

std::uint32_t RemainderByDigit(const Digit* digits, int len, std::uint32_t d) {
    std::uint64_t rem = 0;
    for (int i = len - 1; i >= 0; --i) rem = (rem * B + digits[i]) % d;
    return static_cast<std::uint32_t>(rem);
}

std::uint32_t MulByDigit(const Digit* src, int len, std::uint32_t f, Digit* out) {
    std::uint64_t carry = 0;
    for (int i = 0; i < len; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(src[i]) * f + carry;
        carry = t / B;
        out[i] = static_cast<Digit>(t - carry * B);
    }
    return static_cast<std::uint32_t>(carry);
}

void SubtractMultiple(std::int64_t* w, const Digit* v, int n, std::uint32_t q) {
#if defined(__x86_64__)
    if (SimdInUse()) {
        SubtractAvx2(w, v, n, q);
        return;
    }
#endif
    SubtractBaseline(w, v, n, q);
}

void AddDigits(std::int64_t* w, const Digit* v, int n) {
    for (int i = 0; i < n; ++i) w[i] += v[i];
}

std::int64_t NormalizeWindow(std::int64_t* w, int n) {
    std::int64_t carry = 0;
    for (int k = 0; k < n; ++k) {
        const std::int64_t s = w[k] + carry;   // |s| < 2^63: |w| < 3.4e18, |carry| < 1e12
        std::int64_t c = s / B;
        std::int64_t digit = s - c * B;
        if (digit < 0) {
            digit += B;
            --c;
        }
        w[k] = digit;
        carry = c;
    }
    return carry;
}

std::int64_t WindowBound(int steps) {
    return (static_cast<std::int64_t>(steps) + 2) * B * B;
}

__int128 CollapseTop(std::int64_t* w, int t, int top, std::int64_t bound) {
    // The carry from below, c = floor(low / B^t), and whether w[t-1] still
    // holds it (it does unless the low positions were folded).
    __int128 carry = 0;
    bool carryStillBelow = false;
    if (t >= 3) {
        const __int128 tailBound = bound / (B - 1) + 2;
        const __int128 num = static_cast<__int128>(w[t - 1]) * B + w[t - 2];
        const __int128 c0 = FloorDiv(num, B2);
        const __int128 r = num - c0 * B2;
        if (r >= tailBound && r < B2 - tailBound) {
            carry = c0;
            carryStillBelow = true;
        } else {
            carry = NormalizeWindow(w, t);
        }
    } else if (t > 0) {
        carry = NormalizeWindow(w, t);
    }

    __int128 A = 0;
    for (int k = top - 1; k >= t; --k) A = A * B + w[k];
    A += carry;
    if (carryStillBelow) w[t - 1] -= static_cast<std::int64_t>(carry * B);

    // A back into w[t..top): digits, the top position taking the rest.
    __int128 rest = A;
    for (int k = t; k < top - 1; ++k) {
        const __int128 above = FloorDiv(rest, B);
        w[k] = static_cast<std::int64_t>(rest - above * B);
        rest = above;
    }
    if (top > t) w[top - 1] = static_cast<std::int64_t>(rest);
    return A;
}

long AddBackCount() { return addBacks; }
void CountAddBack() { ++addBacks; }

}  // namespace kernels
