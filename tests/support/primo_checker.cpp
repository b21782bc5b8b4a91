// The Primo certificate checker of the tests (see primo_checker.h): the
// text is read into sections of keys, then each test is recomputed on GMP.
#include "tests/support/primo_checker.h"

#include <gmp.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {
namespace {

// An mpz_t that cleans up after itself.
class Z {
public:
    // Every constructor initialises and copies are deep, so each Z clears only its own number.
    // Declaring the copy operations leaves the class without move operations: a move copies
    // instead, and the source stays valid.
    Z() { mpz_init(v_); }
    explicit Z(unsigned long x) { mpz_init_set_ui(v_, x); }
    Z(const Z& o) { mpz_init_set(v_, o.v_); }
    Z& operator=(const Z& o) {
        mpz_set(v_, o.v_);
        return *this;
    }
    ~Z() { mpz_clear(v_); }
    mpz_ptr get() { return v_; }
    mpz_srcptr get() const { return v_; }

private:
    mpz_t v_;
};

// Keys stay in file order with repeats kept, so that Key can refuse a key given twice.
struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

// Malformed text gives an empty list and a message in error. Text without any line gives an empty
// list and no message, which the caller has to tell apart.
std::vector<Section> Sections(const std::string& text, std::string& error) {
    std::vector<Section> out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                error = "a section line without ']': " + line;
                return {};
            }
            out.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        if (out.empty()) {
            error = "text before the first section";
            return {};
        }
        // Free text need not have the key=value form, so it is skipped before that check. A line
        // starting with '[' still opens a new section, even here.
        if (out.back().name == "Comments") continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "not a key=value line: " + line;
            return {};
        }
        // The split is at the first '=', so a value may contain more of them or be empty; Number
        // refuses an empty value later.
        out.back().keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

// "$hex" or decimal, no sign, no empty figures.
std::optional<Z> Number(const std::string& word) {
    const bool hex = !word.empty() && word[0] == '$';
    const std::string figures = hex ? word.substr(1) : word;
    if (figures.empty()) return std::nullopt;
    // Stricter than mpz_set_str, which would accept a minus sign and skip white space. "$1F" gives
    // 31, while "1F" without the '$' is refused.
    for (char c : figures) {
        const bool digit = c >= '0' && c <= '9';
        const bool hexLetter = (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!digit && !(hex && hexLetter)) return std::nullopt;
    }
    Z z;
    if (mpz_set_str(z.get(), figures.c_str(), hex ? 16 : 10) != 0) return std::nullopt;
    return z;
}

// The value of a key that must be there once.
std::optional<std::string> Key(const Section& s, const std::string& key, std::string& error) {
    std::optional<std::string> found;
    // Goes through all keys instead of stopping at the first match, because a second one has to be
    // an error.
    for (const auto& [k, v] : s.keys) {
        if (k != key) continue;
        if (found) {
            error = "[" + s.name + "]: " + key + " given twice";
            return std::nullopt;
        }
        found = v;
    }
    if (!found) error = "[" + s.name + "]: no " + key;
    return found;
}

std::optional<Z> NumberKey(const Section& s, const std::string& key, std::string& error) {
    const std::optional<std::string> v = Key(s, key, error);
    if (!v) return std::nullopt;
    std::optional<Z> z = Number(*v);
    if (!z) error = "[" + s.name + "]: " + key + " is not a number: " + *v;
    return z;
}

// Affine points modulo n; every denominator must be a unit, else the
// computation fails (returns false), which rejects the certificate.
struct Point {
    // Holds finite points only. The point at infinity O has no form here; a computation that
    // reaches it returns false.
    Z x, y;
};

// The curve's b is not stored, since the addition and doubling formulas use only a and n.
class Curve {
public:
    Curve(const Z& n, const Z& a) : n_(n), a_(a) {}

    // r = p + q (p != -q); false when a denominator is not a unit or the sum is O.
    bool Add(Point& r, const Point& p, const Point& q) {
        Z num, den, lambda;
        // Plain integers are compared, so coordinates must already be reduced modulo n. The
        // starting point of CheckType3 is, and so is every result of Finish.
        if (mpz_cmp(p.x.get(), q.x.get()) == 0) {
            if (mpz_cmp(p.y.get(), q.y.get()) != 0) return false;   // O, or a split of N
            return Double(r, p);
        }
        mpz_sub(num.get(), q.y.get(), p.y.get());
        mpz_sub(den.get(), q.x.get(), p.x.get());
        if (!Slope(lambda, num, den)) return false;
        Finish(r, p, q.x, lambda);
        return true;
    }

    // The slope is (3x^2 + a) / 2y. A point with y = 0 doubles to O; its denominator is 0, so
    // Slope refuses it.
    bool Double(Point& r, const Point& p) {
        Z num, den, lambda;
        mpz_mul(num.get(), p.x.get(), p.x.get());
        mpz_mul_ui(num.get(), num.get(), 3);
        mpz_add(num.get(), num.get(), a_.get());
        mpz_mul_ui(den.get(), p.y.get(), 2);
        if (!Slope(lambda, num, den)) return false;
        Finish(r, p, p.x, lambda);
        return true;
    }

    // [k]P, k >= 1, left to right; false as above.
    bool Multiply(Point& r, const Point& p, const Z& k) {
        // The top bit is used up by starting from P, so the loop begins one bit below it. For k =
        // 13, binary 1101, acc goes through P, 2P, 3P, 6P, 12P, 13P. For k = 1 the loop does not
        // run.
        Point acc = p;
        for (long bit = static_cast<long>(mpz_sizeinbase(k.get(), 2)) - 2; bit >= 0; --bit) {
            if (!Double(acc, acc)) return false;
            if (mpz_tstbit(k.get(), bit) && !Add(acc, acc, p)) return false;
        }
        r = acc;
        return true;
    }

private:
    bool Slope(Z& lambda, Z& num, Z& den) {
        mpz_mod(den.get(), den.get(), n_.get());
        Z inverse;
        // No inverse means that the denominator shares a factor with n. For a prime n that happens
        // only when it is 0 modulo n.
        if (mpz_invert(inverse.get(), den.get(), n_.get()) == 0) return false;
        mpz_mul(lambda.get(), num.get(), inverse.get());
        mpz_mod(lambda.get(), lambda.get(), n_.get());
        return true;
    }
    // x3 = lambda^2 - x1 - x2, y3 = lambda (x1 - x3) - y1.
    void Finish(Point& r, const Point& p, const Z& x2, const Z& lambda) {
        // Both coordinates are finished before r is written, because Multiply passes the same
        // point as r and p.
        Z x3, y3;
        mpz_mul(x3.get(), lambda.get(), lambda.get());
        mpz_sub(x3.get(), x3.get(), p.x.get());
        mpz_sub(x3.get(), x3.get(), x2.get());
        mpz_mod(x3.get(), x3.get(), n_.get());
        mpz_sub(y3.get(), p.x.get(), x3.get());
        mpz_mul(y3.get(), y3.get(), lambda.get());
        mpz_sub(y3.get(), y3.get(), p.y.get());
        mpz_mod(y3.get(), y3.get(), n_.get());
        r.x = x3;
        r.y = y3;
    }

    Z n_, a_;
};

std::string Decimal(const Z& v) {
    std::string out(mpz_sizeinbase(v.get(), 10) + 2, '\0');
    mpz_get_str(out.data(), 10, v.get());
    out.resize(out.find('\0'));
    return out;
}

// Zero is not a unit either: its gcd with n is n itself.
bool Unit(const Z& v, const Z& n) {
    Z g;
    mpz_gcd(g.get(), v.get(), n.get());
    return mpz_cmp_ui(g.get(), 1) == 0;
}

// One Type 3 test of N; "" when it holds.
std::string CheckType3(const Section& s, const Z& n, Z& r_out) {
    std::string error;
    const std::string where = "[" + s.name + "]: ";
    const std::optional<std::string> type = Key(s, "Type", error);
    if (!type) return error;
    if (*type != "3") return where + "Type " + *type + " is not the elliptic-curve test of format 4 (Type=3)";
    for (const auto& [k, v] : s.keys)
        if (k != "N" && k != "Type" && k != "S" && k != "W" && k != "R" && k != "A" && k != "B" && k != "T")
            return where + "unknown key " + k;
    // All five are read before any is checked, so when several are bad, error names the last of
    // them.
    std::optional<Z> S = NumberKey(s, "S", error), R = NumberKey(s, "R", error), A = NumberKey(s, "A", error),
                     B = NumberKey(s, "B", error), T = NumberKey(s, "T", error);
    if (!S || !R || !A || !B || !T) return error;
    if (mpz_even_p(n.get()) || mpz_divisible_ui_p(n.get(), 3) || mpz_cmp_ui(n.get(), 5) < 0)
        return where + "N is not prime to 6";
    // Multiply needs a factor of at least 1.
    if (mpz_sgn(S->get()) <= 0) return where + "S is not positive";
    // W, the trace, with its sign: N + 1 - W = S R.
    {
        const std::optional<std::string> w_text = Key(s, "W", error);
        if (!w_text) return error;
        // Number takes no sign, so the minus is cut off here and put back after parsing. With N =
        // 103 and W = -4 the product S R must be 108.
        const bool negative = !w_text->empty() && (*w_text)[0] == '-';
        std::optional<Z> W = Number(negative ? w_text->substr(1) : *w_text);
        if (!W) return where + "W is not a number: " + *w_text;
        if (negative) mpz_neg(W->get(), W->get());
        Z m, sr;
        mpz_add_ui(m.get(), n.get(), 1);
        mpz_sub(m.get(), m.get(), W->get());
        mpz_mul(sr.get(), S->get(), R->get());
        if (mpz_cmp(m.get(), sr.get()) != 0) return where + "N + 1 - W is not S R";
    }
    // L = T^3 + A T + B.
    Z l, t;
    // Evaluated as (T^2 + A) T + B, reduced once at the end.
    mpz_mul(l.get(), T->get(), T->get());
    mpz_add(l.get(), l.get(), A->get());
    mpz_mul(l.get(), l.get(), T->get());
    mpz_add(l.get(), l.get(), B->get());
    mpz_mod(l.get(), l.get(), n.get());
    if (!Unit(l, n)) return where + "L = T^3 + AT + B is not a unit";
    // The curve used is y^2 = x^3 + a x + b with a = A L^2 and b = B L^3. It holds the point (T L,
    // L^2) without a square root having to be found: T = 1, A = 2, B = 3 give L = 6, a = 72, b =
    // 648 and P = (6, 36), where both sides are 1296.
    Z l2, l3, a, b;
    mpz_mul(l2.get(), l.get(), l.get());
    mpz_mod(l2.get(), l2.get(), n.get());
    mpz_mul(l3.get(), l2.get(), l.get());
    mpz_mod(l3.get(), l3.get(), n.get());
    mpz_mul(a.get(), A->get(), l2.get());
    mpz_mod(a.get(), a.get(), n.get());
    mpz_mul(b.get(), B->get(), l3.get());
    mpz_mod(b.get(), b.get(), n.get());
    // 4a^3 + 27b^2 has to be a unit, not merely nonzero, so that the curve is nonsingular modulo
    // every prime factor of N.
    Z disc, b2;
    mpz_powm_ui(disc.get(), a.get(), 3, n.get());
    mpz_mul_ui(disc.get(), disc.get(), 4);
    mpz_mul(b2.get(), b.get(), b.get());
    mpz_addmul_ui(disc.get(), b2.get(), 27);
    mpz_mod(disc.get(), disc.get(), n.get());
    if (!Unit(disc, n)) return where + "the curve is singular";
    // R > (N^(1/4) + 1)^2, through (floor(sqrt R) - 1)^4 > N.
    Z root;
    // Rounding the root down can only make the test stricter. For N = 10001 the true bound is just
    // above 121: R = 144 passes with 11^4 = 14641, while R = 143 is refused because 10^4 does not
    // exceed N.
    mpz_sqrt(root.get(), R->get());
    if (mpz_cmp_ui(root.get(), 1) <= 0) return where + "R is too small";
    mpz_sub_ui(root.get(), root.get(), 1);
    mpz_pow_ui(root.get(), root.get(), 4);
    if (mpz_cmp(root.get(), n.get()) <= 0) return where + "R does not exceed (N^(1/4) + 1)^2";
    Point p;
    mpz_mul(p.x.get(), T->get(), l.get());
    mpz_mod(p.x.get(), p.x.get(), n.get());
    p.y = l2;
    Curve curve(n, a);
    Point q;
    // Success means that every denominator was a unit, so q is a finite point modulo each prime
    // factor of N as well.
    if (!curve.Multiply(q, p, *S)) return where + "[S]P meets a denominator that is not a unit";
    if (mpz_cmp_ui(R->get(), 3) < 0 || mpz_even_p(R->get())) return where + "R is not an odd number above 2";
    Z r_minus_1;
    // [R]Q = O cannot be computed directly, as O has no form here. Instead [R-1]Q must equal -Q,
    // that is, have the same x and a y that adds up to 0 modulo N.
    mpz_sub_ui(r_minus_1.get(), R->get(), 1);
    Point w;
    if (!curve.Multiply(w, q, r_minus_1)) return where + "[R-1][S]P meets a denominator that is not a unit";
    Z sum;
    mpz_add(sum.get(), w.y.get(), q.y.get());
    mpz_mod(sum.get(), sum.get(), n.get());
    // Once R is known to be prime, Q has order exactly R modulo every prime factor of N. A factor
    // up to sqrt(N) allows at most (N^(1/4) + 1)^2 points, fewer than R, so N has no such factor
    // and is prime.
    if (mpz_cmp(w.x.get(), q.x.get()) != 0 || mpz_sgn(sum.get()) != 0) return where + "[S R]P is not O";
    r_out = *R;
    return "";
}

}  // namespace

// Reads the sections in their fixed order, then follows the chain of tests down from the
// candidate. The first failure ends the check with its reason.
PrimoVerdict CheckPrimoCertificate(const std::string& text) {
    std::string error;
    const std::vector<Section> sections = Sections(text, error);
    if (sections.empty()) return {false, error.empty() ? "no section" : error};
    std::size_t i = 0;
    if (sections[i].name != "PRIMO - Primality Certificate") return {false, "not a Primo certificate"};
    const Section& head = sections[i++];
    const std::optional<std::string> format = Key(head, "Format", error);
    if (!format) return {false, error};
    if (*format != "4") return {false, "Format " + *format + " is not 4"};
    const std::optional<Z> count = NumberKey(head, "TestCount", error);
    if (!count) return {false, error};
    // Comments are optional and accepted only at this place; anywhere later the section is taken
    // for the candidate or for a test and fails by its name or by the count.
    if (i < sections.size() && sections[i].name == "Comments") ++i;
    if (i >= sections.size() || sections[i].name != "Candidate") return {false, "no [Candidate]"};
    const Section& candidate = sections[i++];
    std::optional<Z> n = NumberKey(candidate, "N", error);
    if (!n) return {false, error};
    const std::pair<const char*, int> sizes[] = {{"HexadecimalSize", 16}, {"DecimalSize", 10}, {"BinarySize", 2}};
    for (const auto& [key, base] : sizes) {
        const std::optional<Z> size = NumberKey(candidate, key, error);
        if (!size) return {false, error};
        // mpz_sizeinbase is exact for powers of 2, and may be one too large otherwise.
        std::size_t figures = mpz_sizeinbase(n->get(), base);
        if (base == 10) figures = Decimal(*n).size();
        if (mpz_cmp_ui(size->get(), figures) != 0) return {false, std::string("[Candidate]: ") + key + " is not N's"};
    }
    // Everything after the candidate counts as a test, so an extra or dropped section shows up
    // against TestCount.
    const std::size_t tests = sections.size() - i;
    if (mpz_cmp_ui(count->get(), tests) != 0) return {false, "TestCount is not the number of tests"};
    if (tests == 0) return {false, "no test"};
    Z current = *n;
    for (std::size_t k = 1; k <= tests; ++k, ++i) {
        const Section& s = sections[i];
        if (s.name != std::to_string(k)) return {false, "[" + s.name + "] where [" + std::to_string(k) + "] is due"};
        const std::optional<Z> step_n = NumberKey(s, "N", error);
        if (!step_n) return {false, error};
        // This ties the tests together: the first must be about the candidate and each later one
        // about the R before it. Otherwise valid tests of unrelated numbers would pass as a proof.
        if (mpz_cmp(step_n->get(), current.get()) != 0)
            return {false, "[" + s.name + "]: N is not the number the previous test left"};
        Z r;
        const std::string failure = CheckType3(s, current, r);
        if (!failure.empty()) return {false, failure};
        current = r;
    }
    // The last R has no curve test of its own, and the whole chain rests on it: if it is prime,
    // then so is the N of the last test, and so on back up to the candidate. 2^64 itself has 65
    // bits and is refused.
    if (mpz_sizeinbase(current.get(), 2) > 64) return {false, "the last R is not below 2^64"};
    if (mpz_probab_prime_p(current.get(), 30) == 0) return {false, "the last R is not prime"};
    return {true, ""};
}

}  // namespace testsupport
