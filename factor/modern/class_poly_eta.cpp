// Class polynomials of eta quotients computed at run time (see
// class_poly_eta.h for the maths and the precision).
#include "factor/modern/class_poly_eta.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <utility>

#include "factor/modern/class_poly_fixed.h"
#include "factor/modern/nat.h"

namespace modern {
namespace {

// Turns a negative discriminant and a level into the text of a polynomial with rounded whole
// coefficients. CachedEtaClassPolynomial looks the pair up and otherwise calls EtaClassPolynomial,
// which tries EtaClassPolynomialAt at up to three precisions. Each try lists the reduced forms,
// moves them to one common residue B0 through SystemForm, evaluates them with EtaQuotient and
// multiplies one linear factor per form into a product. Pi, the root and the other values of one
// try must share the same number of fractional bits, since a Fixed does not record its own. The
// cache and the totals are guarded by separate mutexes.
const ComputableDiscriminant kComputable[] = {
#include "factor/modern/class_polys_computed.inc"
};

// (d/n) for the small prime n.
int Kronecker(std::int64_t d, int n) {
    // Modulo 2 the symbol depends on d mod 8, and C++ remainders keep the sign of d, so r is first
    // made non-negative: d = -23 gives -7, then 1, and the result is 1.
    if (n == 2) {
        if (d % 2 == 0) return 0;
        const std::int64_t r = ((d % 8) + 8) % 8;
        return r == 1 || r == 7 ? 1 : -1;
    }
    const std::int64_t r = ((d % n) + n) % n;
    if (r == 0) return 0;
    std::int64_t power = 1;
    // Euler's criterion: r^((n-1)/2) is 1 mod n for a square and n - 1 otherwise. For d = -23 and
    // n = 13, r = 3 and 3^6 = 1 (mod 13), so the result is 1.
    for (int i = 0; i < (n - 1) / 2; ++i) power = power * r % n;
    return power == 1 ? 1 : -1;
}

std::int64_t Mod(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

// Linear search over the residues. 0 means that no inverse exists; SystemForm tests the gcd first,
// so it does not take that 0 for a real inverse.
std::int64_t InverseMod(std::int64_t a, std::int64_t m) {
    a = Mod(a, m);
    for (std::int64_t x = 1; x < m; ++x)
        if (a * x % m == 1) return x;
    return 0;
}

// The N-system form equivalent to the reduced form f: from [a, b, c],
// [c, -b, a], [a + b + c, b + 2c, c] or [a - b + c, b - 2c, c] the first
// with gcd(A, N) = 1, shifted by k to B = B0 (mod 2N); then 4AC = B^2 - D
// = 0 (mod 4N), so N | C. The same choice as tools/eta_class_polys.py.
std::optional<QuadraticForm> SystemForm(const QuadraticForm& f, std::int64_t d, int level, std::int64_t b0) {
    // For D = -23, N = 13 and B0 = 9, the form [2, 1, 3] has k = 4 * 7 = 2 (mod 13), so B becomes
    // 1 + 2*2*2 = 9 and C = (81 + 23) / 8 = 13, a multiple of N.
    const std::int64_t a = f.a, b = f.b, c = f.c;
    const std::pair<std::int64_t, std::int64_t> choices[] = {{a, b}, {c, -b}, {a + b + c, b + 2 * c}, {a - b + c, b - 2 * c}};
    for (const auto& [A, B] : choices) {
        if (std::gcd(A, static_cast<std::int64_t>(level)) != 1) continue;
        // b + 2Ak = b0 (mod 2N): k = (b0 - B)/2 * A^-1 (mod N).
        const std::int64_t k = Mod((b0 - B) / 2 % level * InverseMod(A, level), level);
        // The shift by k keeps A and the discriminant, so the form stays in its class. The halving
        // in k is exact because b0 and B both have the parity of d.
        const std::int64_t B2 = B + 2 * A * k;
        const std::int64_t num = B2 * B2 - d;
        if (num % (4 * A) != 0) return std::nullopt;
        return QuadraticForm{A, B2, num / (4 * A)};
    }
    return std::nullopt;
}

// S(z) = 1 + sum (-1)^n (z^(n(3n-1)/2) + z^(n(3n+1)/2)), |z| < 1, until the
// terms vanish at this precision.
Complex PentagonalSeries(const Complex& z, std::size_t precision) {
    Complex sum{FixedFromInt(1, precision), Fixed{}};
    Complex t = z;                    // z^(n(3n-1)/2), n = 1
    Complex zn = z;                   // z^n
    const Complex z3 = ComplexMul(ComplexSqr(z, precision), z, precision);
    Complex step = ComplexMul(z3, z, precision);   // z^(3n+1), n = 1
    for (int n = 1;; ++n) {
        // Products truncate towards zero, so with |z| < 1 the powers shrink to exactly zero and
        // the loop ends without a separate error bound.
        if (t.re.IsZero() && t.im.IsZero()) break;
        const Complex pair = ComplexAdd(t, ComplexMul(t, zn, precision));
        sum = n % 2 ? ComplexSub(sum, pair) : ComplexAdd(sum, pair);
        // The exponent n(3n-1)/2 grows by 3n + 1 from n to n + 1: 1, 5, 12. That is why step
        // starts at z^4 and gains a factor z^3 each round.
        t = ComplexMul(t, step, precision);
        step = ComplexMul(step, z3, precision);
        zn = ComplexMul(zn, z, precision);
    }
    return sum;
}

// Gives 2, 4, 6, 12 and 24 for the levels 13, 7, 5, 3 and 2. In each case s(N - 1) = 24, which
// EtaQuotient needs to replace the fractional powers of q by a plain 1/q1.
int Exponent(int level) { return 24 / std::gcd(24, level - 1); }

// w(tau) for tau = (-B + sqrt D) / (2A) at the level.
Complex EtaQuotient(const QuadraticForm& f, int level, const Fixed& pi, const Fixed& root_d, std::size_t precision) {
    const std::int64_t an = f.a * level;
    // x = pi sqrt|D| / (A N); theta = pi B' / (A N), B' = B mod 2AN in (-AN, AN].
    const Fixed x = FixedDivInt(FixedMul(pi, root_d, precision), an);
    std::int64_t b = Mod(f.b, 2 * an);
    // Adding 2AN to B turns theta by a full circle, so the value is unchanged, while |theta| <= pi
    // stays inside the range ComplexExpI accepts. With AN = 26, B = 35 becomes -17.
    if (b > an) b -= 2 * an;
    const Fixed theta = FixedDivInt(FixedMulInt(pi, b), an);
    const Fixed grow = FixedExp(x, precision);                         // exp(x) = 1/|q1|
    const Complex turn = ComplexExpI(theta, precision);                // exp(i theta)
    const Fixed shrink = FixedDiv(FixedFromInt(1, precision), grow, precision);
    // q1 has the angle -theta, hence the negated imaginary part; the same cos and sin serve
    // inverse_q1 below with the sign kept.
    const Complex q1{FixedMul(shrink, turn.re, precision), FixedNeg(FixedMul(shrink, turn.im, precision))};
    const Complex q = ComplexPow(q1, static_cast<unsigned>(level), precision);
    const Complex ratio = ComplexDiv(PentagonalSeries(q1, precision), PentagonalSeries(q, precision), precision);
    const Complex power = ComplexPow(ratio, static_cast<unsigned>(Exponent(level)), precision);
    const Complex inverse_q1{FixedMul(grow, turn.re, precision), FixedMul(grow, turn.im, precision)};
    return ComplexMul(power, inverse_q1, precision);
}

// The text of one list of rounded whole numbers.
void AppendWords(std::string& out, const std::vector<FixedRounded>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ' ';
        if (values[i].negative) out += '-';
        out += values[i].magnitude.ToDecimal();
    }
}

// Guards totals only. CachedEtaClassPolynomial releases it before it locks the cache again, so the
// two mutexes are not held together.
std::mutex totals_mutex;
EtaComputeTotals totals;

}  // namespace

const std::vector<ComputableDiscriminant>& ComputableDiscriminants() {
    static const std::vector<ComputableDiscriminant> list(std::begin(kComputable), std::end(kComputable));
    return list;
}

// A reduced form has b^2 <= a^2 and c >= a, so |D| = 4ac - b^2 >= 3a^2, which bounds a. For D =
// -23, a stops at 2 and the result is [1, 1, 6], [2, -1, 3], [2, 1, 3].
std::vector<QuadraticForm> ReducedForms(std::int64_t d) {
    std::vector<QuadraticForm> forms;
    for (std::int64_t a = 1; 3 * a * a <= -d; ++a)
        for (std::int64_t b = -a + 1; b <= a; ++b) {
            if (Mod(b * b - d, 4 * a) != 0) continue;
            const std::int64_t c = (b * b - d) / (4 * a);
            // [a, b, a] and [a, -b, a] are equivalent, so only the one with b >= 0 is kept.
            // Starting b at -a + 1 does the same for |b| = a. A duplicate would add a repeated
            // factor to the polynomial.
            if (c < a || (b < 0 && a == c)) continue;
            if (std::gcd(std::gcd(a, b < 0 ? -b : b), c) != 1) continue;
            forms.push_back({a, b, c});
        }
    return forms;
}

// The order matters: a larger level divides the size term in EtaPrecisionBits by more, so it needs
// fewer bits. A symbol of 0, where the level divides d, is accepted too.
int EtaLevel(std::int64_t d) {
    for (int level : {13, 7, 5, 3, 2})
        if (Kronecker(d, level) != -1) return level;
    return 0;
}

std::size_t EtaPrecisionBits(std::int64_t d, const std::vector<QuadraticForm>& forms, int level) {
    const double pi = 3.14159265358979323846;
    double bits = 0;
    for (const QuadraticForm& f : forms)
        bits += pi * std::sqrt(static_cast<double>(-d)) / (static_cast<double>(f.a) * level * std::log(2.0));
    const double h = static_cast<double>(forms.size());
    // For D = -23 at level 13 the sum over the forms is about 3.3, and 3 + 2*2 + 96 is added,
    // giving 106 bits.
    bits += h + 2 * std::log2(h + 1) + 96;
    return static_cast<std::size_t>(bits);
}

std::optional<std::string> EtaClassPolynomialAt(std::int64_t d, int level, std::size_t precision,
                                                const std::atomic<bool>* stop) {
    auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
    // The floor of 40 also keeps the shift by precision - 32 below from going negative.
    if (level == 0 || Kronecker(d, level) == -1 || precision < 40) return std::nullopt;
    std::int64_t b0 = -1;
    // Replacing b by b + 2N leaves b^2 mod 4N unchanged, so one pass over 0 .. 2N - 1 finds a root
    // if there is one.
    for (std::int64_t b = 0; b < 2 * level; ++b)
        if (Mod(b * b - d, 4 * level) == 0) {
            b0 = b;
            break;
        }
    if (b0 < 0) return std::nullopt;
    const std::vector<QuadraticForm> forms = ReducedForms(d);
    const Fixed pi = FixedPi(precision);
    const Fixed root_d = FixedSqrtInt(static_cast<std::uint64_t>(-d), precision);
    // prod (x - w): coefficient i of x^i, low first.
    std::vector<Complex> poly{Complex{FixedFromInt(1, precision), Fixed{}}};
    for (const QuadraticForm& f : forms) {
        // The flag is polled once per form, so a stop takes effect after the form in progress.
        if (stopped()) return std::nullopt;
        const std::optional<QuadraticForm> system = SystemForm(f, d, level, b0);
        if (!system) return std::nullopt;
        const Complex w = EtaQuotient(*system, level, pi, root_d, precision);
        std::vector<Complex> next(poly.size() + 1);
        for (std::size_t i = 0; i < poly.size(); ++i) {
            // Multiplies by (x - w): each old coefficient moves up one place and, times w, is
            // subtracted in its own place. The first round turns [1] into [-w, 1].
            next[i + 1] = ComplexAdd(next[i + 1], poly[i]);
            next[i] = ComplexSub(next[i], ComplexMul(poly[i], w, precision));
        }
        poly = std::move(next);
    }
    // u = 2 Re c, v = 2 Im c / sqrt|D|, each within 2^-32 of a whole number.
    const Nat tolerance = Nat(1) << (precision - 32);
    std::vector<FixedRounded> us, vs;
    bool any_v = false;
    // The leading coefficient is exactly 1 and is left out of the text, so h forms give h values.
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
        FixedRounded u = FixedRound(FixedMulInt(poly[i].re, 2), precision);
        FixedRounded v = FixedRound(FixedDiv(FixedMulInt(poly[i].im, 2), root_d, precision), precision);
        // Tolerance and distance are both in units of 2^-precision. One coefficient too far from a
        // whole number rejects the entire result, and the caller may retry with more bits.
        if (u.distance > tolerance || v.distance > tolerance) return std::nullopt;
        any_v = any_v || !v.magnitude.IsZero();
        us.push_back(std::move(u));
        vs.push_back(std::move(v));
    }
    std::string text;
    AppendWords(text, us);
    if (any_v) {
        text += " | ";
        AppendWords(text, vs);
    }
    return text;
}

std::optional<std::string> EtaClassPolynomial(std::int64_t d, int level, const std::atomic<bool>* stop) {
    std::size_t precision = EtaPrecisionBits(d, ReducedForms(d), level);
    // Starting from 106 bits, the tries run at 106, 212 and 424.
    for (int attempt = 0; attempt < 3; ++attempt, precision *= 2) {
        std::optional<std::string> text = EtaClassPolynomialAt(d, level, precision, stop);
        if (text || (stop && stop->load(std::memory_order_relaxed))) return text;
    }
    return std::nullopt;
}

std::shared_ptr<const std::string> CachedEtaClassPolynomial(int d, int level, const std::atomic<bool>* stop) {
    // By (D, level); a failure is kept as null. Oldest out beyond kKept.
    constexpr std::size_t kKept = 64;
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::shared_ptr<const std::string>> cache;
    static std::deque<std::pair<int, int>> order;
    const std::pair<int, int> key{d, level};
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = cache.find(key); it != cache.end()) return it->second;
    }
    const auto start = std::chrono::steady_clock::now();
    // Computed without the cache lock, so other keys are not held up. Two threads may compute the
    // same key at once; the first to insert wins, and both runs count in the totals.
    std::optional<std::string> text = EtaClassPolynomial(d, level, stop);
    // A stop says nothing about the discriminant, so it must not be cached as a failure.
    if (!text && stop && stop->load(std::memory_order_relaxed)) return nullptr;
    std::shared_ptr<const std::string> value = text ? std::make_shared<const std::string>(std::move(*text)) : nullptr;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int h = static_cast<int>(ReducedForms(d).size());
    {
        std::lock_guard<std::mutex> lock(totals_mutex);
        ++totals.polynomials;
        totals.seconds += seconds;
        totals.above_40 += h > 40;
        totals.above_64 += h > 64;
        totals.largest_h = std::max(totals.largest_h, h);
    }
    std::lock_guard<std::mutex> lock(mutex);
    // A key enters order only when it is really inserted, which keeps the queue and the map in
    // step. Eviction goes by insertion age, not last use, and callers keep their text alive
    // through the shared pointer.
    if (cache.emplace(key, value).second) {
        order.push_back(key);
        if (order.size() > kKept) {
            cache.erase(order.front());
            order.pop_front();
        }
    }
    return value;
}

EtaComputeTotals EtaComputeTotalsSoFar() {
    std::lock_guard<std::mutex> lock(totals_mutex);
    return totals;
}

}  // namespace modern
