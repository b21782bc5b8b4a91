// Montgomery contexts: one limb, two limbs, and the general k-limb one.
//
// The inverse -1/N mod 2^64 comes from Newton's iteration x' = x(2 - Nx),
// which doubles the number of correct low bits each step; x = N is already
// right to 3 bits for odd N (N^2 = 1 mod 8), so five steps reach 96 > 64.
//
// The general product forms T = ab in full (Karatsuba above the threshold),
// then reduces it one limb at a time (REDC): for i = 0 .. k-1,
// m = t_i (-1/N) mod 2^64 and T += m N 2^(64i) clears limb i. The carry out of
// each row belongs k limbs higher; it is kept in the limb just cleared and all
// of them are added in one pass at the end, so each row is a single
// multiply-accumulate loop.
//
// Powers go left to right over windows of up to five exponent bits with a
// table of the odd powers (sliding windows: a window starts at a one bit
// and ends at one, zeros between windows cost a squaring each): for an
// exponent of b bits about b squarings and b/6 products. Where the
// processor has AVX-512 IFMA, a long modulus's power runs wholly in the
// 52-bit limbs of mont52.h.
#include "factor/modern/montgomery.h"

#include <array>

namespace modern {

std::uint64_t NegInverse64(std::uint64_t n) {
    std::uint64_t x = n;
    for (int i = 0; i < 5; ++i) x *= 2 - n * x;
    return ~x + 1;
}

std::uint64_t MulMod64(std::uint64_t a, std::uint64_t b, std::uint64_t n) {
    return static_cast<std::uint64_t>(static_cast<DLimb>(a) * b % n);
}

std::uint64_t PowMod64(std::uint64_t a, std::uint64_t e, std::uint64_t n) {
    if (n == 1) return 0;
    if ((n & 1) != 0 && n >= 3) {
        const Mont64 mont(n);
        return mont.FromU64(mont.Pow(mont.To(a), e));
    }
    std::uint64_t result = 1 % n, square = a % n;
    while (e != 0) {
        if ((e & 1) != 0) result = MulMod64(result, square, n);
        e >>= 1;
        if (e != 0) square = MulMod64(square, square, n);
    }
    return result;
}

namespace {

// The window width for an exponent of `bits` bits.
int WindowBits(std::size_t bits) {
    if (bits <= 24) return 1;
    if (bits <= 80) return 3;
    if (bits <= 240) return 4;
    return 5;
}

// Left-to-right windowed power over any context: odd powers base^1, base^3,
// ... base^(2^w - 1) in a table; each window of the exponent is a run of
// squarings and one product by a table entry.
template <class Ctx>
void WindowPow(const Ctx& ctx, typename Ctx::Elem& result, const typename Ctx::Elem& base, const Nat& e) {
    const std::size_t bits = e.BitLength();
    if (bits == 0) {
        result = ctx.One();
        return;
    }
    const int w = WindowBits(bits);
    std::array<typename Ctx::Elem, 16> odd;
    odd[0] = base;
    if (w > 1) {
        typename Ctx::Elem square = base;
        ctx.Sqr(square, base);
        for (int i = 1; i < (1 << (w - 1)); ++i) {
            odd[i] = odd[i - 1];
            ctx.Mul(odd[i], odd[i - 1], square);
        }
    }
    typename Ctx::Elem acc = ctx.One();
    bool started = false;
    std::size_t i = bits;
    while (i > 0) {
        if (!e.Bit(i - 1)) {
            if (started) ctx.Sqr(acc, acc);
            --i;
            continue;
        }
        // The longest window of at most w bits that starts at bit i-1 and ends in a one.
        std::size_t low = i >= static_cast<std::size_t>(w) ? i - static_cast<std::size_t>(w) : 0;
        while (!e.Bit(low)) ++low;
        unsigned value = 0;
        for (std::size_t j = i; j-- > low;) value = (value << 1) | (e.Bit(j) ? 1u : 0u);
        if (started) {
            for (std::size_t j = low; j < i; ++j) ctx.Sqr(acc, acc);
            ctx.Mul(acc, acc, odd[value >> 1]);
        } else {
            acc = odd[value >> 1];
            started = true;
        }
        i = low;
    }
    result = acc;
}

}  // namespace

// --- one limb ---

Mont64::Mont64(std::uint64_t n) : n_(n), posInv_(~NegInverse64(n) + 1), modulus_(n) {
    one_ = (~n + 1) % n;  // 2^64 mod n
    r2_ = static_cast<std::uint64_t>(static_cast<DLimb>(one_) * one_ % n);
}

Mont64::Elem Mont64::To(std::uint64_t a) const { return Mul(a % n_, r2_); }
Mont64::Elem Mont64::To(const Nat& a) const { return To(a.ModLimb(n_)); }
std::uint64_t Mont64::FromU64(Elem a) const { return Reduce(a); }

Mont64::Elem Mont64::Pow(Elem base, std::uint64_t e) const {
    Elem result = one_;
    while (e != 0) {
        if ((e & 1) != 0) result = Mul(result, base);
        e >>= 1;
        if (e != 0) base = Sqr(base);
    }
    return result;
}

Mont64::Elem Mont64::Pow(Elem base, const Nat& e) const {
    if (e.FitsU64()) return Pow(base, e.Low64());
    Elem r;
    WindowPow(*this, r, base, e);
    return r;
}

// --- two limbs ---

Mont128::Mont128(DLimb n)
    : n_(n), n0_(static_cast<std::uint64_t>(n)), n1_(static_cast<std::uint64_t>(n >> 64)),
      inv_(NegInverse64(static_cast<std::uint64_t>(n))), modulus_(Nat::FromU128(n)) {
    one_ = (~n + 1) % n;  // 2^128 mod n
    r2_ = (((Nat(1) << 256) % modulus_)).Low128();
}

// The 256-bit product in four limbs, then two rounds of REDC. Each round adds
// m N to the running value and drops its low limb; the value stays below 2N
// before the last subtraction, so one extra bit (`top`) holds it.
Mont128::Elem Mont128::Mul(Elem a, Elem b) const {
    const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
    const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
    // t = a b
    const DLimb p00 = static_cast<DLimb>(a0) * b0;
    const DLimb p01 = static_cast<DLimb>(a0) * b1;
    const DLimb p10 = static_cast<DLimb>(a1) * b0;
    const DLimb p11 = static_cast<DLimb>(a1) * b1;
    std::uint64_t t0 = static_cast<std::uint64_t>(p00);
    DLimb mid = (p00 >> 64) + static_cast<std::uint64_t>(p01);
    mid += static_cast<std::uint64_t>(p10);
    std::uint64_t t1 = static_cast<std::uint64_t>(mid);
    DLimb high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<std::uint64_t>(p11);
    std::uint64_t t2 = static_cast<std::uint64_t>(high);
    std::uint64_t t3 = static_cast<std::uint64_t>((high >> 64) + (p11 >> 64));
    std::uint64_t top = 0;
    // Round 1: clear t0.
    {
        const std::uint64_t m = t0 * inv_;
        const DLimb q0 = static_cast<DLimb>(m) * n0_;
        const DLimb q1 = static_cast<DLimb>(m) * n1_;
        DLimb s = static_cast<DLimb>(t0) + static_cast<std::uint64_t>(q0);  // low limb becomes 0
        s = (s >> 64) + t1 + (q0 >> 64) + static_cast<std::uint64_t>(q1);
        t1 = static_cast<std::uint64_t>(s);
        s = (s >> 64) + t2 + (q1 >> 64);
        t2 = static_cast<std::uint64_t>(s);
        s = (s >> 64) + t3;
        t3 = static_cast<std::uint64_t>(s);
        top = static_cast<std::uint64_t>(s >> 64);
    }
    // Round 2: clear t1.
    {
        const std::uint64_t m = t1 * inv_;
        const DLimb q0 = static_cast<DLimb>(m) * n0_;
        const DLimb q1 = static_cast<DLimb>(m) * n1_;
        DLimb s = static_cast<DLimb>(t1) + static_cast<std::uint64_t>(q0);
        s = (s >> 64) + t2 + (q0 >> 64) + static_cast<std::uint64_t>(q1);
        t2 = static_cast<std::uint64_t>(s);
        s = (s >> 64) + t3 + (q1 >> 64);
        t3 = static_cast<std::uint64_t>(s);
        top += static_cast<std::uint64_t>(s >> 64);
    }
    const DLimb r = (static_cast<DLimb>(t3) << 64) | t2;
    return (top != 0 || r >= n_) ? r - n_ : r;
}

Mont128::Elem Mont128::To(DLimb a) const { return Mul(a % n_, r2_); }
Mont128::Elem Mont128::To(const Nat& a) const { return To((a % modulus_).Low128()); }
DLimb Mont128::FromU128(Elem a) const { return Mul(a, 1); }

Mont128::Elem Mont128::Pow(Elem base, const Nat& e) const {
    Elem r;
    WindowPow(*this, r, base, e);
    return r;
}

// --- k limbs ---

MontN::MontN(const Nat& n)
    : k_(n.Size()), n_(n.Limbs()), inv_(NegInverse64(n.Low64())), modulus_(n), fixed_(ScalarMontKernelsFor(k_)) {
    const Nat one = (Nat(1) << (64 * k_)) % n;
    const Nat r2 = (Nat(1) << (128 * k_)) % n;
    one_.assign(k_, 0);
    r2_.assign(k_, 0);
    for (std::size_t i = 0; i < one.Size(); ++i) one_[i] = one.Data()[i];
    for (std::size_t i = 0; i < r2.Size(); ++i) r2_[i] = r2.Data()[i];
    // The lanes from kLanes52MinLimbs up where no straight-line kernel serves.
    if (k_ >= kLanes52MinLimbs && fixed_.mul == nullptr) lanes_ = Radix52Modulus(n_.data(), k_);
}

Lanes52 MontN::LanesForm(bool power) const {
    if (lanes_.Empty() || (!power && k_ < kLanes52MulLimbs)) return Lanes52::Off;
    return Lanes52InUse();
}

void MontN::Reduce(Limb* r, Limb* t) const {
    const Limb* n = n_.data();
    for (std::size_t i = 0; i < k_; ++i) {
        const Limb m = t[i] * inv_;
        t[i] = AddMulLimb(t + i, n, k_, m);
    }
    const Limb carry = AddN(r, t + k_, t, k_);
    if (carry != 0 || CompareN(r, n, k_) >= 0) SubN(r, r, n, k_);
}

void MontN::Mul(Limb* r, const Limb* a, const Limb* b) const {
    if (fixed_.mul != nullptr) {
        if (a == b)
            fixed_.sqr(r, a, n_.data(), inv_);
        else
            fixed_.mul(r, a, b, n_.data(), inv_);
        return;
    }
    if (const Lanes52 form = LanesForm(false); form != Lanes52::Off) {
        std::uint64_t a52[kMaxLanes52], b52[kMaxLanes52];
        lanes_.ToRadix(a52, a);
        if (a != b) lanes_.ToRadix(b52, b);
        lanes_.Mul(a52, a52, a == b ? a52 : b52, form);
        lanes_.FromRadix(r, a52);
        return;
    }
    Limb t[2 * kMaxMontLimbs];
    if (a == b)
        modern::Sqr(t, a, k_);
    else
        modern::Mul(t, a, k_, b, k_);
    Reduce(r, t);
}

void MontN::Sqr(Limb* r, const Limb* a) const {
    if (fixed_.sqr != nullptr) {
        fixed_.sqr(r, a, n_.data(), inv_);
        return;
    }
    if (LanesForm(false) != Lanes52::Off) {
        Mul(r, a, a);
        return;
    }
    Limb t[2 * kMaxMontLimbs];
    modern::Sqr(t, a, k_);
    Reduce(r, t);
}

void MontN::Add(Limb* r, const Limb* a, const Limb* b) const {
    const Limb carry = AddN(r, a, b, k_);
    if (carry != 0 || CompareN(r, n_.data(), k_) >= 0) SubN(r, r, n_.data(), k_);
}

void MontN::Sub(Limb* r, const Limb* a, const Limb* b) const {
    if (SubN(r, a, b, k_) != 0) AddN(r, r, n_.data(), k_);
}

void MontN::Neg(Elem& r, const Elem& a) const {
    if (IsZero(a)) {
        r.assign(k_, 0);
        return;
    }
    r.resize(k_);
    SubN(r.data(), n_.data(), a.data(), k_);
}

bool MontN::IsZero(const Elem& a) const { return Normalized(a.data(), k_) == 0; }

MontN::Elem MontN::To(const Nat& a) const {
    const Nat reduced = a % modulus_;
    Elem x(k_, 0);
    for (std::size_t i = 0; i < reduced.Size(); ++i) x[i] = reduced.Data()[i];
    Elem r(k_, 0);
    Mul(r.data(), x.data(), r2_.data());
    return r;
}

Nat MontN::From(const Elem& a) const {
    Limb t[2 * kMaxMontLimbs] = {};
    for (std::size_t i = 0; i < k_; ++i) t[i] = a[i];
    Elem r(k_, 0);
    Reduce(r.data(), t);
    return Nat::FromLimbs(r.data(), k_);
}

namespace {

// The 52-bit form of a MontN for a whole power: the same R, so the table,
// the squarings and the products stay in 52-bit limbs and only the base and
// the result are cut and put back.
class Lanes52Context {
public:
    using Elem = std::vector<std::uint64_t>;
    Lanes52Context(const Radix52Modulus& modulus, Lanes52 form, const Limb* one)
        : modulus_(modulus), form_(form), one_(modulus.Lanes()) {
        modulus_.ToRadix(one_.data(), one);
    }
    Elem One() const { return one_; }
    void Mul(Elem& r, const Elem& a, const Elem& b) const {
        r.resize(modulus_.Lanes());
        modulus_.Mul(r.data(), a.data(), b.data(), form_);
    }
    void Sqr(Elem& r, const Elem& a) const { Mul(r, a, a); }

private:
    const Radix52Modulus& modulus_;
    Lanes52 form_;
    Elem one_;
};

}  // namespace

void MontN::Pow(Elem& r, const Elem& base, const Nat& e) const {
    const Lanes52 form = LanesForm(true);
    if (form == Lanes52::Off) {
        WindowPow(*this, r, base, e);
        return;
    }
    const Lanes52Context lanes(lanes_, form, one_.data());
    Lanes52Context::Elem base52(lanes_.Lanes()), result52;
    lanes_.ToRadix(base52.data(), base.data());
    WindowPow(lanes, result52, base52, e);
    r.resize(k_);
    lanes_.FromRadix(r.data(), result52.data());
}

// --- any modulus ---

Nat PowMod(const Nat& base, const Nat& e, const Nat& m) {
    if (m.IsOne() || m.IsZero()) return Nat();
    if (m.IsOdd() && m > Nat(1)) {
        return ForModulus(m, [&](const auto& ctx) {
            typename std::decay_t<decltype(ctx)>::Elem r;
            ctx.Pow(r, ctx.To(base), e);
            return ctx.From(r);
        });
    }
    Nat result(1), square = base % m;
    for (std::size_t i = 0; i < e.BitLength(); ++i) {
        if (e.Bit(i)) result = result * square % m;
        square = square * square % m;
    }
    return result % m;
}

}  // namespace modern
