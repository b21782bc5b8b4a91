// The owning natural number on top of the limb kernels: its bookkeeping
// (normalized vectors of limbs), the operators, the conversions to and from
// decimal text and the program's base-10,000,000 numbers, gcd, powers and
// integer square roots.
//
// Decimal text goes in pieces of 19 figures (10^19 < 2^64), the base-10^7
// digits in pairs (10^14 per step), so each piece is one multiply-by-limb or
// divide-by-limb pass over the number.
//
// The gcd is binary after one Euclidean step that brings both to the size of
// the smaller; the square root is Newton's iteration from above, which
// decreases strictly until it reaches floor(sqrt(a)).
#include "factor/modern/nat.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace modern {

namespace {

// The n test keeps memmove away from the pointer of an empty vector, which may be null.
void Copy(Limb* r, const Limb* a, std::size_t n) {
    if (n != 0 && r != a) std::memmove(r, a, n * sizeof(Limb));
}

}  // namespace

// --- Nat ---

Nat::Nat(std::uint64_t value) {
    if (value != 0) limbs_.push_back(value);
}

Nat Nat::FromLimbs(const Limb* limbs, std::size_t n) {
    Nat x;
    x.limbs_.assign(limbs, limbs + n);
    x.Normalize();
    return x;
}

Nat Nat::FromU128(DLimb value) {
    const Limb parts[2] = {static_cast<Limb>(value), static_cast<Limb>(value >> 64)};
    return FromLimbs(parts, 2);
}

// LimbAt reads 0 past the end, so values of zero or one limb need no case of their own; Bit relies
// on the same rule for positions above the top.
DLimb Nat::Low128() const { return (static_cast<DLimb>(LimbAt(1)) << 64) | LimbAt(0); }

// Has to run after any step that may leave zero limbs on top: IsZero, FitsU64, BitLength and
// equality all judge by the vector's length, so an extra zero limb would make equal numbers
// differ.
void Nat::Normalize() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

std::size_t Nat::BitLength() const {
    if (limbs_.empty()) return 0;
    // The top limb is nonzero by normalization, so its leading zeros are the unused bits. For 2^64
    // the limbs are {0, 1}: 128 - 63 = 65 bits.
    return 64 * limbs_.size() - static_cast<std::size_t>(std::countl_zero(limbs_.back()));
}

bool Nat::Bit(std::size_t i) const { return ((LimbAt(i / 64) >> (i % 64)) & 1) != 0; }

std::size_t Nat::TrailingZeros() const {
    for (std::size_t i = 0; i < limbs_.size(); ++i)
        if (limbs_[i] != 0) return 64 * i + static_cast<std::size_t>(std::countr_zero(limbs_[i]));
    // Reached for zero alone; a normalized nonzero number has returned from the loop.
    return 0;
}

// Decimal text in pieces of 19 figures (10^19 < 2^64).
constexpr Limb kTen19 = 10000000000000000000ull;

std::optional<Nat> Nat::FromDecimal(std::string_view figures) {
    if (figures.empty()) return std::nullopt;
    for (char c : figures)
        if (c < '0' || c > '9') return std::nullopt;
    Nat x;
    x.limbs_.reserve(figures.size() / 19 + 1);
    std::size_t pos = 0;
    // The odd-sized piece comes first so that every later one is a full 19 figures: 20 figures
    // split as 1 + 19, and 38 as 19 + 19.
    const std::size_t first = figures.size() % 19 == 0 ? 19 : figures.size() % 19;
    for (std::size_t len = first; pos < figures.size(); pos += len, len = 19) {
        Limb piece = 0, scale = 1;
        for (std::size_t i = 0; i < len; ++i) {
            // Neither piece nor scale can overflow: after 19 steps scale is 10^19 and piece is
            // below it.
            piece = piece * 10 + static_cast<Limb>(figures[pos + i] - '0');
            scale *= 10;
        }
        // x := x * 10^len + piece
        Limb carry = MulLimb(x.limbs_.data(), x.limbs_.data(), x.limbs_.size(), scale);
        if (carry != 0) x.limbs_.push_back(carry);
        // While x is still zero it has no limbs, and the addition needs one to put the piece in.
        // Leading zeros in the text can leave a zero limb here, which the final Normalize removes.
        if (x.limbs_.empty()) x.limbs_.push_back(0);
        carry = AddLimb(x.limbs_.data(), x.limbs_.data(), x.limbs_.size(), piece);
        if (carry != 0) x.limbs_.push_back(carry);
    }
    x.Normalize();
    return x;
}

std::string Nat::ToDecimal() const {
    // Zero would yield no pieces at all, and pieces.back() needs at least one.
    if (IsZero()) return "0";
    std::vector<Limb> work = limbs_;
    std::vector<Limb> pieces;  // least significant first
    std::size_t n = work.size();
    while (n > 0) {
        pieces.push_back(DivLimb(work.data(), work.data(), n, kTen19));
        // Dropping the emptied top limbs shortens the next pass and is what ends the loop.
        n = Normalized(work.data(), n);
    }
    std::string text = std::to_string(pieces.back());
    for (std::size_t i = pieces.size() - 1; i-- > 0;) {
        const std::string piece = std::to_string(pieces[i]);
        // Each piece below the top one stands for exactly 19 figures, so its leading zeros must be
        // restored: 10^19 + 5 gives the pieces 5 and 1, printed as 1, eighteen zeros, then 5.
        text.append(19 - piece.size(), '0');
        text += piece;
    }
    return text;
}

// --- operators ---

Nat operator+(const Nat& a, const Nat& b) {
    const Nat& big = a.Size() >= b.Size() ? a : b;
    const Nat& small = a.Size() >= b.Size() ? b : a;
    Nat r;
    r.limbs_.resize(big.Size() + 1);
    // The longer operand goes first, and the carry out of its top limb lands in the extra limb,
    // zero in most sums and then trimmed.
    r.limbs_[big.Size()] = Add(r.limbs_.data(), big.Data(), big.Size(), small.Data(), small.Size());
    r.Normalize();
    return r;
}

Nat operator-(const Nat& a, const Nat& b) {
    if (a < b) return Nat();
    Nat r;
    r.limbs_.resize(a.Size());
    // The borrow out is ignored because a >= b was settled above.
    Sub(r.limbs_.data(), a.Data(), a.Size(), b.Data(), b.Size());
    r.Normalize();
    return r;
}

Nat operator*(const Nat& a, const Nat& b) {
    if (a.IsZero() || b.IsZero()) return Nat();
    Nat r;
    r.limbs_.resize(a.Size() + b.Size());
    // Equal values count as a square even when they are separate objects; comparing the limbs
    // costs little beside the product.
    if (&a == &b || a.limbs_ == b.limbs_)
        Sqr(r.limbs_.data(), a.Data(), a.Size());
    else
        Mul(r.limbs_.data(), a.Data(), a.Size(), b.Data(), b.Size());
    r.Normalize();
    return r;
}

void Nat::DivMod(const Nat& a, const Nat& b, Nat& q, Nat& r) {
    if (a < b) {
        // The copy is taken before q is cleared, since q may be a itself.
        Nat rem = a;
        q = Nat();
        r = std::move(rem);
        return;
    }
    // Both results are built in locals, so a and b stay intact during the division even when q or
    // r is one of them.
    Nat quot, rem;
    quot.limbs_.resize(a.Size() - b.Size() + 1);
    rem.limbs_.resize(b.Size());
    modern::DivMod(quot.limbs_.data(), rem.limbs_.data(), a.Data(), a.Size(), b.Data(), b.Size());
    quot.Normalize();
    rem.Normalize();
    q = std::move(quot);
    r = std::move(rem);
}

Limb Nat::DivModLimb(const Nat& a, Limb d, Nat& q) {
    Nat quot;
    quot.limbs_.resize(a.Size());
    const Limb rem = DivLimb(quot.limbs_.data(), a.Data(), a.Size(), d);
    quot.Normalize();
    q = std::move(quot);
    return rem;
}

Limb Nat::ModLimb(Limb d) const { return modern::ModLimb(Data(), Size(), d); }

Nat operator/(const Nat& a, const Nat& b) {
    Nat q, r;
    Nat::DivMod(a, b, q, r);
    return q;
}

Nat operator%(const Nat& a, const Nat& b) {
    if (a < b) return a;
    Nat r;
    r.limbs_.resize(b.Size());
    // The quotient is not wanted here, so null stands in its place and no storage is set aside for
    // it.
    modern::DivMod(nullptr, r.limbs_.data(), a.Data(), a.Size(), b.Data(), b.Size());
    r.Normalize();
    return r;
}

Nat operator<<(const Nat& a, std::size_t bits) {
    if (a.IsZero()) return a;
    const std::size_t whole = bits / 64;
    const unsigned part = static_cast<unsigned>(bits % 64);
    Nat r;
    r.limbs_.assign(whole + a.Size() + 1, 0);
    // A shift by whole limbs is a plain copy, so ShiftLeft is given counts from 1 to 63. For 1 <<
    // 70, whole = 1 and part = 6, giving the limbs {0, 64} once the spare top limb is trimmed.
    if (part == 0)
        Copy(r.limbs_.data() + whole, a.Data(), a.Size());
    else
        r.limbs_[whole + a.Size()] = ShiftLeft(r.limbs_.data() + whole, a.Data(), a.Size(), part);
    r.Normalize();
    return r;
}

Nat operator>>(const Nat& a, std::size_t bits) {
    const std::size_t whole = bits / 64;
    // Everything is shifted out; the test also keeps begin() + whole inside the vector below.
    if (whole >= a.Size()) return Nat();
    const unsigned part = static_cast<unsigned>(bits % 64);
    Nat r;
    r.limbs_.assign(a.limbs_.begin() + static_cast<std::ptrdiff_t>(whole), a.limbs_.end());
    if (part != 0) ShiftRight(r.limbs_.data(), r.limbs_.data(), r.Size(), part);
    r.Normalize();
    return r;
}

// The compound forms finish the result in a temporary before assigning it, so x -= x and the like
// are fine; -= gives zero when b is larger, as the binary operator does.
Nat& Nat::operator+=(const Nat& b) { return *this = *this + b; }
Nat& Nat::operator-=(const Nat& b) { return *this = *this - b; }
Nat& Nat::operator*=(const Nat& b) { return *this = *this * b; }
Nat& Nat::operator/=(const Nat& b) { return *this = *this / b; }
Nat& Nat::operator%=(const Nat& b) { return *this = *this % b; }
Nat& Nat::operator<<=(std::size_t bits) { return *this = *this << bits; }
Nat& Nat::operator>>=(std::size_t bits) { return *this = *this >> bits; }

std::strong_ordering operator<=>(const Nat& a, const Nat& b) {
    const int c = Compare(a.Data(), a.Size(), b.Data(), b.Size());
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// --- gcd, powers, roots ---

Limb GcdLimb(Limb a, Limb b) {
    if (a == 0) return b;
    if (b == 0) return a;
    const int shift = std::countr_zero(a | b);
    a >>= std::countr_zero(a);
    while (b != 0) {
        b >>= std::countr_zero(b);
        if (a > b) std::swap(a, b);
        b -= a;
    }
    return a << shift;
}

// Binary gcd on the limbs after one Euclidean step brings the two to the
// same size: strip factors of two, subtract the smaller from the larger.
Nat Nat::Gcd(Nat a, Nat b) {
    if (a < b) std::swap(a, b);
    if (b.IsZero()) return a;
    a = a % b;
    if (a.IsZero()) return b;
    if (a.FitsU64() && b.FitsU64()) return Nat(GcdLimb(a.Low64(), b.Low64()));
    // The smaller count is the power of two in the gcd; it must be read before the shifts below
    // remove it.
    const std::size_t common = std::min(a.TrailingZeros(), b.TrailingZeros());
    a >>= a.TrailingZeros();
    b >>= b.TrailingZeros();
    std::vector<Limb>& x = a.limbs_;
    std::vector<Limb>& y = b.limbs_;
    // xn and yn are the live lengths from here on; the vectors keep their old size, with stale
    // limbs above, until the end.
    std::size_t xn = x.size(), yn = y.size();
    // Both odd from here on.
    while (true) {
        if (xn <= 1 && yn <= 1) {
            const Limb g = GcdLimb(xn ? x[0] : 0, yn ? y[0] : 0);
            return Nat(g) << common;
        }
        const int c = Compare(x.data(), xn, y.data(), yn);
        if (c == 0) break;
        // Exchanges the vectors' contents through the references, so the larger value is in a's
        // storage again.
        if (c < 0) {
            std::swap(x, y);
            std::swap(xn, yn);
        }
        // x := (x - y) with its factors of two removed.
        Sub(x.data(), x.data(), xn, y.data(), yn);
        // The two were odd and unequal, so the difference is even and nonzero: the scan for a
        // nonzero limb must stop, and at least one bit is removed in each round.
        xn = Normalized(x.data(), xn);
        std::size_t zeroLimbs = 0;
        while (x[zeroLimbs] == 0) ++zeroLimbs;
        if (zeroLimbs != 0) {
            std::memmove(x.data(), x.data() + zeroLimbs, (xn - zeroLimbs) * sizeof(Limb));
            xn -= zeroLimbs;
        }
        const unsigned bits = static_cast<unsigned>(std::countr_zero(x[0]));
        if (bits != 0) {
            ShiftRight(x.data(), x.data(), xn, bits);
            xn = Normalized(x.data(), xn);
        }
    }
    // Equal values end the loop, and that value is the odd part of the gcd. The stale limbs above
    // xn must go before a is used as a number again.
    x.resize(xn);
    a.Normalize();
    return a << common;
}

// Binary powering from the lowest exponent bit up: for 5 = 101b, result takes base, then base^4.
// An exponent of 0 gives 1, for base 0 too.
Nat Nat::Pow(const Nat& base, std::uint64_t exponent) {
    Nat result(1), square = base;
    while (exponent != 0) {
        if ((exponent & 1) != 0) result *= square;
        exponent >>= 1;
        // Skipped after the last bit, where it would be the largest squaring and go unused.
        if (exponent != 0) square = square * square;
    }
    return result;
}

Limb IsqrtLimb(Limb a) {
    if (a == 0) return 0;
    // The floating-point root is an estimate; the two loops settle it exactly, comparing in 128
    // bits so that the squares cannot overflow.
    Limb x = static_cast<Limb>(__builtin_sqrtl(static_cast<long double>(a)));
    while (static_cast<DLimb>(x) * x > a) --x;
    while (static_cast<DLimb>(x + 1) * (x + 1) <= a) ++x;
    return x;
}

Limb IsqrtU128(DLimb a) {
    if (a >> 64 == 0) return IsqrtLimb(static_cast<Limb>(a));
    // A long double estimate has 64 bits of mantissa; the steps below fix the last units.
    long double est = __builtin_sqrtl(static_cast<long double>(a));
    // An estimate rounded up to 2^64 does not fit a limb and its conversion would be undefined,
    // hence the clamp. The same top value is guarded in the second loop, where x + 1 would wrap to
    // 0 and the loop would step on from there.
    Limb x = est >= 18446744073709551615.0L ? ~Limb{0} : static_cast<Limb>(est);
    while (static_cast<DLimb>(x) * x > a) --x;
    while (x != ~Limb{0} && static_cast<DLimb>(x + 1) * (x + 1) <= a) ++x;
    return x;
}

// Newton's iteration from above: x' = (x + a/x) / 2 decreases strictly until
// it reaches floor(sqrt(a)).
Nat Nat::Isqrt(const Nat& a) {
    if (a.FitsU128()) return Nat(IsqrtU128(a.Low128()));
    // The start is a power of two above the root: with L bits, a < 2^L <= x^2. For a = 2^128, L =
    // 129 and x = 2^65; the first step gives 2^64 + 2^62, still above the root 2^64.
    Nat x = Nat(1) << ((a.BitLength() + 1) / 2);
    while (true) {
        Nat y = (x + a / x) >> 1;
        // The first step that fails to decrease shows that x is already the floor.
        if (y >= x) return x;
        x = std::move(y);
    }
}

namespace {
// Squares modulo 64, 63, 65 and 11: most non-squares are rejected by one of
// them without a root. Tables built once from their definition.
struct SquareTables {
    bool mod64[64] = {}, mod63[63] = {}, mod65[65] = {}, mod11[11] = {};
    SquareTables() {
        for (unsigned x = 0; x < 64; ++x) mod64[x * x % 64] = true;
        for (unsigned x = 0; x < 63; ++x) mod63[x * x % 63] = true;
        for (unsigned x = 0; x < 65; ++x) mod65[x * x % 65] = true;
        for (unsigned x = 0; x < 11; ++x) mod11[x * x % 11] = true;
    }
};

bool PassesSquareFilters(const Nat& a) {
    static const SquareTables tables;
    if (!tables.mod64[a.Low64() & 63]) return false;
    // One pass over the limbs serves three moduli: 63, 65 and 11 each divide 45045, so reducing m
    // again gives a's own residues. The modulus 64 needs the low limb alone and is tried first.
    const Limb m = a.ModLimb(63ull * 65 * 11);
    return tables.mod63[m % 63] && tables.mod65[m % 65] && tables.mod11[m % 11];
}
}  // namespace

bool Nat::IsSquare(const Nat& a, Nat* root) {
    if (!PassesSquareFilters(a)) {
        // A rejected number still costs a full root when the caller asks for one; passing null
        // avoids it.
        if (root != nullptr) *root = Isqrt(a);
        return false;
    }
    Nat r = Isqrt(a);
    // The filters can pass a non-square, so the exact test decides.
    const bool square = r * r == a;
    if (root != nullptr) *root = std::move(r);
    return square;
}

}  // namespace modern
