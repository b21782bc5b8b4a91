// Kernels on 64-bit limbs: sums, products by one limb, full products and
// squares, shifts and the long division.
//
// Sums and products are formed exactly in unsigned __int128: a limb product
// plus two limbs never exceeds (2^64 - 1)^2 + 2(2^64 - 1) = 2^128 - 1.
//
// Karatsuba, for a = a1 B + a0 and b = b1 B + b0 (B = 2^(64h)):
//   ab = a1 b1 B^2 + (a1 b1 + a0 b0 - (a1 - a0)(b1 - b0)) B + a0 b0,
// three half-size products instead of four. The differences are taken as
// magnitudes with a sign; the middle term is the sum of the outer products
// minus or plus the product of magnitudes, always non-negative.
//
// Working space for Karatsuba and the long division comes from a buffer on
// the stack for the sizes of the program's numbers, and from the heap only for
// operands beyond them.
#include "factor/modern/limbs.h"

#include "factor/modern/limbs52.h"

#include "platform/cpu.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace modern {

namespace {

// Stack space for the usual sizes, heap beyond.
class Scratch {
public:
    explicit Scratch(std::size_t n) {
        if (n <= stack_.size()) {
            data_ = stack_.data();
        } else {
            heap_.resize(n);
            data_ = heap_.data();
        }
    }
    Limb* Get() { return data_; }

private:
    std::array<Limb, 6144> stack_;  // a Karatsuba square of the largest modulus fits
    std::vector<Limb> heap_;
    Limb* data_;
};

void Copy(Limb* r, const Limb* a, std::size_t n) {
    if (n != 0 && r != a) std::memmove(r, a, n * sizeof(Limb));
}
void Zero(Limb* r, std::size_t n) {
    if (n != 0) std::memset(r, 0, n * sizeof(Limb));
}

}  // namespace

// --- addition and subtraction ---

Limb AddN(Limb* r, const Limb* a, const Limb* b, std::size_t n) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DLimb s = static_cast<DLimb>(a[i]) + b[i] + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    return carry;
}

Limb AddLimb(Limb* r, const Limb* a, std::size_t n, Limb b) {
    Limb carry = b;
    std::size_t i = 0;
    for (; i < n && carry != 0; ++i) {
        const Limb s = a[i] + carry;
        carry = s < carry;
        r[i] = s;
    }
    Copy(r + i, a + i, n - i);
    return carry;
}

Limb Add(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn) {
    const Limb carry = AddN(r, a, b, bn);
    return AddLimb(r + bn, a + bn, an - bn, carry);
}

Limb SubN(Limb* r, const Limb* a, const Limb* b, std::size_t n) {
    Limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DLimb d = static_cast<DLimb>(a[i]) - b[i] - borrow;
        r[i] = static_cast<Limb>(d);
        borrow = static_cast<Limb>(d >> 64) & 1;
    }
    return borrow;
}

Limb SubLimb(Limb* r, const Limb* a, std::size_t n, Limb b) {
    Limb borrow = b;
    std::size_t i = 0;
    for (; i < n && borrow != 0; ++i) {
        const Limb d = a[i] - borrow;
        borrow = a[i] < borrow;
        r[i] = d;
    }
    Copy(r + i, a + i, n - i);
    return borrow;
}

Limb Sub(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn) {
    const Limb borrow = SubN(r, a, b, bn);
    return SubLimb(r + bn, a + bn, an - bn, borrow);
}

// --- products by one limb ---

namespace {

bool ProcessorHasAdx() {
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool bmi2 = (ebx & (1u << 8)) != 0;
    const bool adx = (ebx & (1u << 19)) != 0;
    return bmi2 && adx;
#else
    return false;
#endif
}

bool ChooseAdx() {
    return ProcessorHasAdx() && !platform::SimdSwitchedOff();
}

bool& AdxChosen() {
    static bool chosen = ChooseAdx();
    return chosen;
}

Limb AddMulLimbPlain(Limb* r, const Limb* a, std::size_t n, Limb b) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DLimb p = static_cast<DLimb>(a[i]) * b + r[i] + carry;
        r[i] = static_cast<Limb>(p);
        carry = static_cast<Limb>(p >> 64);
    }
    return carry;
}

#if defined(__x86_64__)
// r += a b four limbs at a time: mulx leaves the flags alone, adcx carries
// the sums of the low halves into r and adox carries the high halves of the
// previous products, two chains that run side by side. The loop counter
// moves by lea and is tested by jrcxz, which touch no flag. The limbs below
// a multiple of four go first on the plain path; their carry starts the
// chain of high halves.
__attribute__((target("bmi2,adx"))) Limb AddMulLimbAdx(Limb* r, const Limb* a, std::size_t n, Limb b) {
    const std::size_t head = n % 4;
    Limb carry = AddMulLimbPlain(r, a, head, b);
    std::size_t blocks = n / 4;
    if (blocks == 0) return carry;
    r += head;
    a += head;
    asm volatile(
        "xor %%r9d, %%r9d\n\t"  // clears CF and OF
        "1:\n\t"
        "mulx (%[a]), %%r9, %%r10\n\t"
        "adcx (%[r]), %%r9\n\t"
        "adox %[c], %%r9\n\t"
        "mov %%r9, (%[r])\n\t"
        "mulx 8(%[a]), %%r9, %[c]\n\t"
        "adcx 8(%[r]), %%r9\n\t"
        "adox %%r10, %%r9\n\t"
        "mov %%r9, 8(%[r])\n\t"
        "mulx 16(%[a]), %%r9, %%r10\n\t"
        "adcx 16(%[r]), %%r9\n\t"
        "adox %[c], %%r9\n\t"
        "mov %%r9, 16(%[r])\n\t"
        "mulx 24(%[a]), %%r9, %[c]\n\t"
        "adcx 24(%[r]), %%r9\n\t"
        "adox %%r10, %%r9\n\t"
        "mov %%r9, 24(%[r])\n\t"
        "lea 32(%[a]), %[a]\n\t"
        "lea 32(%[r]), %[r]\n\t"
        "lea -1(%[count]), %[count]\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "mov $0, %%r9d\n\t"  // mov leaves the flags: the last carries go into the high half
        "adcx %%r9, %[c]\n\t"
        "adox %%r9, %[c]\n\t"
        : [a] "+r"(a), [r] "+r"(r), [c] "+r"(carry), [count] "+c"(blocks)
        : "d"(b)
        : "r9", "r10", "cc", "memory");
    return carry;
}
#endif

}  // namespace

bool AdxInUse() { return AdxChosen(); }

bool UseAdx(bool wanted) {
    AdxChosen() = wanted && ProcessorHasAdx();
    return AdxChosen();
}

Limb MulLimb(Limb* r, const Limb* a, std::size_t n, Limb b) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DLimb p = static_cast<DLimb>(a[i]) * b + carry;
        r[i] = static_cast<Limb>(p);
        carry = static_cast<Limb>(p >> 64);
    }
    return carry;
}

Limb AddMulLimb(Limb* r, const Limb* a, std::size_t n, Limb b) {
#if defined(__x86_64__)
    if (AdxChosen()) return AddMulLimbAdx(r, a, n, b);
#endif
    return AddMulLimbPlain(r, a, n, b);
}

Limb SubMulLimb(Limb* r, const Limb* a, std::size_t n, Limb b) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DLimb p = static_cast<DLimb>(a[i]) * b + carry;
        const Limb low = static_cast<Limb>(p);
        carry = static_cast<Limb>(p >> 64);
        const Limb ri = r[i];
        r[i] = ri - low;
        carry += ri < low;
    }
    return carry;
}

// --- full products ---

namespace {

void MulSchool(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn) {
    r[an] = MulLimb(r, a, an, b[0]);
    for (std::size_t j = 1; j < bn; ++j) r[an + j] = AddMulLimb(r + j, a, an, b[j]);
}

// Squares: the products a_i a_j for i < j once, doubled, then the squares
// a_i^2 on the diagonal.
void SqrSchool(Limb* r, const Limb* a, std::size_t n) {
    if (n == 1) {
        const DLimb p = static_cast<DLimb>(a[0]) * a[0];
        r[0] = static_cast<Limb>(p);
        r[1] = static_cast<Limb>(p >> 64);
        return;
    }
    r[0] = 0;
    r[n] = MulLimb(r + 1, a + 1, n - 1, a[0]);
    for (std::size_t i = 1; i + 1 < n; ++i) r[n + i] = AddMulLimb(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    r[2 * n - 1] = ShiftLeft(r + 1, r + 1, 2 * n - 2, 1);
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const DLimb sq = static_cast<DLimb>(a[i]) * a[i];
        DLimb s = static_cast<DLimb>(r[2 * i]) + static_cast<Limb>(sq) + carry;
        r[2 * i] = static_cast<Limb>(s);
        s = static_cast<DLimb>(r[2 * i + 1]) + static_cast<Limb>(sq >> 64) + static_cast<Limb>(s >> 64);
        r[2 * i + 1] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
}

// |x - y| over n limbs into r; true when x < y.
bool AbsDiff(Limb* r, const Limb* x, const Limb* y, std::size_t n) {
    if (CompareN(x, y, n) >= 0) {
        SubN(r, x, y, n);
        return false;
    }
    SubN(r, y, x, n);
    return true;
}

// |a1 - a0| where a0 has h limbs and a1 has hh >= h limbs, into r[0..hh).
bool HalvesDiff(Limb* r, const Limb* a0, std::size_t h, const Limb* a1, std::size_t hh) {
    if (hh > h && Normalized(a1 + h, hh - h) != 0) {
        Sub(r, a1, hh, a0, h);
        return false;
    }
    // a1's extra limbs are zero: compare over h limbs.
    const bool negative = AbsDiff(r, a1, a0, h);
    Zero(r + h, hh - h);
    return negative;
}

// The middle-term assembly shared by products and squares: r holds z0 in
// r[0..2h) and z2 in r[2h..2n); z1 (2hh limbs) is |a1-a0||b1-b0|; adds
// (z0 + z2 -/+ z1) at offset h.
void KaratsubaMiddle(Limb* r, std::size_t n, std::size_t h, const Limb* z1, bool subtract, Limb* t) {
    const std::size_t hh = n - h;
    const std::size_t tn = 2 * hh + 1;
    // t := z0 + z2 (z0 has 2h <= 2hh limbs).
    Copy(t, r + 2 * h, 2 * hh);
    t[2 * hh] = Add(t, t, 2 * hh, r, 2 * h);
    if (subtract)
        Sub(t, t, tn, z1, 2 * hh);
    else
        Add(t, t, tn, z1, 2 * hh);
    // r[h..2n) += t; the sum fits 2n limbs, so the carry dies inside.
    Add(r + h, r + h, 2 * n - h, t, std::min(tn, 2 * n - h));
}

void MulKaratsuba(Limb* r, const Limb* a, const Limb* b, std::size_t n, Limb* scratch);
void SqrKaratsuba(Limb* r, const Limb* a, std::size_t n, Limb* scratch);

// The product of an >= bn limbs runs in 52-bit lanes: where the instructions
// are in use (the choice of the Montgomery lanes, Lanes52InUse) and the
// shorter operand is long enough to fill them and short enough that
// Karatsuba's halving does not pay yet.
bool LanesProduct(std::size_t an, std::size_t bn, std::size_t fromLimbs) {
    return bn >= fromLimbs && bn < kLanes52KaratsubaLimbs && an <= kMaxLanes52ProductLimbs &&
           Lanes52InUse() == Lanes52::Ifma;
}

void MulSquare(Limb* r, const Limb* a, const Limb* b, std::size_t n, Limb* scratch) {
    if (LanesProduct(n, n, kLanes52ProductMinLimbs)) {
        MulLanes52(r, a, n, b, n, Lanes52::Ifma);
        return;
    }
    if (n < kKaratsubaLimbs)
        MulSchool(r, a, n, b, n);
    else
        MulKaratsuba(r, a, b, n, scratch);
}

void SqrAny(Limb* r, const Limb* a, std::size_t n, Limb* scratch) {
    if (LanesProduct(n, n, kLanes52SquareMinLimbs)) {
        SqrLanes52(r, a, n, Lanes52::Ifma);
        return;
    }
    if (n < kKaratsubaLimbs)
        SqrSchool(r, a, n);
    else
        SqrKaratsuba(r, a, n, scratch);
}

void MulKaratsuba(Limb* r, const Limb* a, const Limb* b, std::size_t n, Limb* scratch) {
    const std::size_t h = n / 2, hh = n - h;
    Limb* da = scratch;
    Limb* db = da + hh;
    Limb* z1 = db + hh;
    Limb* t = z1 + 2 * hh;
    Limb* deeper = t + 2 * hh + 1;
    const bool negA = HalvesDiff(da, a, h, a + h, hh);
    const bool negB = HalvesDiff(db, b, h, b + h, hh);
    MulSquare(r, a, b, h, deeper);
    MulSquare(r + 2 * h, a + h, b + h, hh, deeper);
    MulSquare(z1, da, db, hh, deeper);
    KaratsubaMiddle(r, n, h, z1, negA == negB, t);
}

void SqrKaratsuba(Limb* r, const Limb* a, std::size_t n, Limb* scratch) {
    const std::size_t h = n / 2, hh = n - h;
    Limb* da = scratch;
    Limb* z1 = da + hh;
    Limb* t = z1 + 2 * hh;
    Limb* deeper = t + 2 * hh + 1;
    HalvesDiff(da, a, h, a + h, hh);
    SqrAny(r, a, h, deeper);
    SqrAny(r + 2 * h, a + h, hh, deeper);
    SqrAny(z1, da, hh, deeper);
    KaratsubaMiddle(r, n, h, z1, true, t);
}

// Enough for every level of the recursion: about 6n in all, plus the
// rounding of odd halves.
std::size_t KaratsubaScratch(std::size_t n) { return 8 * n + 256; }

}  // namespace

void Mul(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn) {
    if (an < bn) {
        std::swap(a, b);
        std::swap(an, bn);
    }
    if (LanesProduct(an, bn, kLanes52ProductMinLimbs)) {
        MulLanes52(r, a, an, b, bn, Lanes52::Ifma);
        return;
    }
    if (bn < kKaratsubaLimbs) {
        MulSchool(r, a, an, b, bn);
        return;
    }
    if (an == bn && a == b) {
        Sqr(r, a, an);
        return;
    }
    Scratch scratch(KaratsubaScratch(bn) + 2 * bn);
    if (an == bn) {
        MulKaratsuba(r, a, b, an, scratch.Get());
        return;
    }
    // Unbalanced: pieces of a of bn limbs each, their products added in place.
    Limb* piece = scratch.Get();
    Limb* deeper = piece + 2 * bn;
    MulKaratsuba(r, a, b, bn, deeper);
    std::size_t done = bn;
    Zero(r + 2 * bn, an - bn);
    while (done < an) {
        const std::size_t len = std::min(bn, an - done);
        if (len == bn)
            MulKaratsuba(piece, a + done, b, bn, deeper);
        else
            Mul(piece, b, bn, a + done, len);
        Add(r + done, r + done, an + bn - done, piece, len + bn);
        done += len;
    }
}

void Sqr(Limb* r, const Limb* a, std::size_t n) {
    if (LanesProduct(n, n, kLanes52SquareMinLimbs)) {
        SqrLanes52(r, a, n, Lanes52::Ifma);
        return;
    }
    if (n < kKaratsubaLimbs) {
        SqrSchool(r, a, n);
        return;
    }
    Scratch scratch(KaratsubaScratch(n));
    SqrKaratsuba(r, a, n, scratch.Get());
}

// --- comparison and shifts ---

int CompareN(const Limb* a, const Limb* b, std::size_t n) {
    for (std::size_t i = n; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

std::size_t Normalized(const Limb* a, std::size_t n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

int Compare(const Limb* a, std::size_t an, const Limb* b, std::size_t bn) {
    an = Normalized(a, an);
    bn = Normalized(b, bn);
    if (an != bn) return an < bn ? -1 : 1;
    return CompareN(a, b, an);
}

Limb ShiftLeft(Limb* r, const Limb* a, std::size_t n, unsigned shift) {
    const Limb out = a[n - 1] >> (64 - shift);
    for (std::size_t i = n - 1; i > 0; --i) r[i] = (a[i] << shift) | (a[i - 1] >> (64 - shift));
    r[0] = a[0] << shift;
    return out;
}

Limb ShiftRight(Limb* r, const Limb* a, std::size_t n, unsigned shift) {
    const Limb out = a[0] << (64 - shift);
    for (std::size_t i = 0; i + 1 < n; ++i) r[i] = (a[i] >> shift) | (a[i + 1] << (64 - shift));
    r[n - 1] = a[n - 1] >> shift;
    return out;
}

// --- division ---

namespace {

// (high 2^64 + low) / d and its remainder for high < d, so that the
// quotient fits a limb: one divq on x86-64 (the compiler, not knowing
// high < d, would call the library's full 128-bit division instead).
inline Limb DivideWide(Limb high, Limb low, Limb d, Limb& remainder) {
#if defined(__x86_64__)
    Limb quotient = 0;
    asm("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(d) : "cc");
    return quotient;
#else
    const DLimb cur = (static_cast<DLimb>(high) << 64) | low;
    remainder = static_cast<Limb>(cur % d);
    return static_cast<Limb>(cur / d);
#endif
}

}  // namespace

Limb DivLimb(Limb* q, const Limb* a, std::size_t n, Limb d) {
    Limb rem = 0;
    for (std::size_t i = n; i-- > 0;) q[i] = DivideWide(rem, a[i], d, rem);
    return rem;
}

Limb ModLimb(const Limb* a, std::size_t n, Limb d) {
    Limb rem = 0;
    for (std::size_t i = n; i-- > 0;) DivideWide(rem, a[i], d, rem);
    return rem;
}

// Long division with the divisor normalized (top bit set): each quotient limb
// is estimated from the top two limbs of the running remainder and the top
// limb of the divisor, corrected with the second limb (so it is at most one
// too large), and a final add-back repairs the rare remaining excess.
void DivMod(Limb* q, Limb* r, const Limb* a, std::size_t an, const Limb* d, std::size_t dn) {
    if (dn == 1) {
        const Limb rem = q != nullptr ? DivLimb(q, a, an, d[0]) : ModLimb(a, an, d[0]);
        r[0] = rem;
        return;
    }
    const unsigned shift = static_cast<unsigned>(std::countl_zero(d[dn - 1]));
    Scratch space(an + 1 + dn);
    Limb* u = space.Get();
    Limb* v = u + an + 1;
    if (shift != 0) {
        ShiftLeft(v, d, dn, shift);
        u[an] = ShiftLeft(u, a, an, shift);
    } else {
        Copy(v, d, dn);
        Copy(u, a, an);
        u[an] = 0;
    }
    const Limb vTop = v[dn - 1], vNext = v[dn - 2];
    for (std::size_t j = an - dn + 1; j-- > 0;) {
        // The remainder stays below the divisor, so u[j + dn] <= vTop; at
        // equality the estimate is 2^64 - 1 or more, and 2^64 - 1 is taken
        // (the loop below lowers it further when it must).
        DLimb qhat, rhat;
        if (u[j + dn] >= vTop) {
            qhat = ~Limb{0};
            rhat = ((static_cast<DLimb>(u[j + dn]) << 64) | u[j + dn - 1]) - qhat * vTop;
        } else {
            Limb r = 0;
            qhat = DivideWide(u[j + dn], u[j + dn - 1], vTop, r);
            rhat = r;
        }
        // With rhat of 2^64 or more the second limb cannot show qhat too large.
        while (rhat >> 64 == 0 && qhat * vNext > ((rhat << 64) | u[j + dn - 2])) {
            --qhat;
            rhat += vTop;
            if (rhat >> 64 != 0) break;
        }
        Limb qj = static_cast<Limb>(qhat);
        const Limb borrow = SubMulLimb(u + j, v, dn, qj);
        if (u[j + dn] < borrow) {
            // One too many: add the divisor back once.
            --qj;
            const Limb carry = AddN(u + j, u + j, v, dn);
            u[j + dn] = u[j + dn] + carry - borrow;
        } else {
            u[j + dn] -= borrow;
        }
        if (q != nullptr) q[j] = qj;
    }
    if (shift != 0)
        ShiftRight(r, u, dn, shift);
    else
        Copy(r, u, dn);
}

}  // namespace modern
