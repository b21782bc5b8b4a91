// Montgomery products in 52-bit limbs, eight lanes per register.
//
// Operands a, b < N are held in m = ceil(64k / 52) limbs of 52 bits, padded
// with zero limbs to a multiple of eight (V registers). The product is the
// word-by-word Montgomery product with the reduction interleaved, in the
// form that suits lane-wise multiply-adds: the accumulator acc (V registers,
// lanes of 64 bits that are not kept below 2^52) holds the running value
// sum acc_j 2^(52 j). Round i, for the 52-bit limb b_i:
//   1. acc_j += lo52(a_j b_i) for every lane (the low halves stay in place);
//   2. x = acc_0; q = x (-1/N) mod 2^52, so that x + lo52(q n_0) = 0 mod 2^52;
//      acc_j += lo52(q n_j); the carry c = acc_0 / 2^52 is exact;
//   3. the whole accumulator moves down one lane (acc_0, now c 2^52, leaves;
//      c is added to the new acc_0), which divides the value by 2^52;
//   4. acc_j += hi52(a_j b_i) + hi52(q n_j): the high halves belong one limb
//      above the low ones, which after the move is the same lane j.
// So each round is acc := (acc + a b_i + q N) / 2^52 exactly, with four
// multiply-adds and one lane shift (valignq) per register, and only the lane
// 0 value goes through the scalar unit. A lane receives at most four terms
// below 2^52 per round and lives through at most m rounds before it leaves:
// below 4 * 642 * 2^52 < 2^64 at the largest modulus, so the lanes never
// wrap.
//
// R is 2^(64k), the 64-bit path's, not 2^(52 m): the rounds run over the
// first s = floor(64k / 52) limbs of b, which divides by 2^(52 s). If 64k is
// not a multiple of 52, b has one more limb b_s below 2^t, t = 64k - 52 s;
// then, with the accumulator carried into true 52-bit limbs,
//   V := acc + a b_s            (= a b / 2^(52 s) + Q N / 2^(52 s)),
//   V := (V + q N) / 2^t        with q = V (-1/N) mod 2^t,
// which divides by the last 2^t. After the rounds acc < (N 2^(52s) + 2^(52s)
// N) / 2^(52s) = 2N; V stays below (2N + 2^t N + 2^t N) / 2^t <= 3N, so at
// most two subtractions of N leave the fully reduced residue a b / R mod N,
// the same number the 64-bit path forms.
#include "factor/modern/mont52.h"

#include <algorithm>
#include <cstring>

#include "platform/cpu.h"
#include "platform/madd52.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace modern {

namespace {

using platform::Lanes8;
using platform::Mask52;

Lanes52 PreferredForm() {
    return platform::HasAvx512Ifma() && !platform::SimdSwitchedOff() ? Lanes52::Ifma : Lanes52::Off;
}

Lanes52& FormChosen() {
    static Lanes52 chosen = PreferredForm();
    return chosen;
}

Lanes8 Broadcast(std::uint64_t x) {
    Lanes8 r;
    for (auto& lane : r.lane) lane = x;
    return r;
}

Lanes8 Load(const std::uint64_t* p) {
    Lanes8 r;
    std::memcpy(r.lane, p, sizeof r.lane);
    return r;
}

void Store(std::uint64_t* p, const Lanes8& x) { std::memcpy(p, x.lane, sizeof x.lane); }

// valignq by one lane: lanes 1..7 of low, then lane 0 of high.
Lanes8 ShiftDownOneLane(const Lanes8& high, const Lanes8& low) {
    Lanes8 r;
    for (std::size_t i = 0; i < 7; ++i) r.lane[i] = low.lane[i + 1];
    r.lane[7] = high.lane[0];
    return r;
}

// Sign of a - b over n limbs.
int CompareLimbs(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
    for (std::size_t i = n; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// a -= b over n 52-bit limbs (a >= b).
void SubtractLimbs52(std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t d = a[i] - b[i] - borrow;
        borrow = d >> 63;
        a[i] = d & Mask52;
    }
}

}  // namespace

Lanes52 Lanes52InUse() { return FormChosen(); }

bool UseLanes52(Lanes52 wanted) {
    if (wanted == Lanes52::Ifma && !platform::HasAvx512Ifma()) return false;
    FormChosen() = wanted;
    return true;
}

const char* Lanes52Name(Lanes52 form) {
    switch (form) {
        case Lanes52::Off: return "64-bit limbs";
        case Lanes52::Emulated: return "52-bit lanes, emulated";
        case Lanes52::Ifma: return "52-bit lanes, IFMA";
    }
    return "?";
}

// --- the lane loop ---

void Lanes52LoopEmulated(std::uint64_t* acc, const std::uint64_t* a, const std::uint64_t* b,
                         const std::uint64_t* n, std::size_t steps, std::size_t vectors, std::uint64_t k0) {
    for (std::size_t i = 0; i < steps; ++i) {
        const Lanes8 bi = Broadcast(b[i]);
        Lanes8 current = platform::Madd52Lo(Load(acc), Load(a), bi);
        const std::uint64_t x = acc[0] + ((a[0] * b[i]) & Mask52);
        const std::uint64_t q = (x * k0) & Mask52;
        const std::uint64_t carry = (x + ((n[0] * q) & Mask52)) >> 52;
        const Lanes8 qi = Broadcast(q);
        current = platform::Madd52Lo(current, Load(n), qi);
        for (std::size_t v = 0; v < vectors; ++v) {
            Lanes8 next = Broadcast(0);
            if (v + 1 < vectors) {
                next = platform::Madd52Lo(Load(acc + 8 * (v + 1)), Load(a + 8 * (v + 1)), bi);
                next = platform::Madd52Lo(next, Load(n + 8 * (v + 1)), qi);
            }
            Lanes8 moved = ShiftDownOneLane(next, current);
            if (v == 0) moved.lane[0] += carry;
            moved = platform::Madd52Hi(moved, Load(a + 8 * v), bi);
            moved = platform::Madd52Hi(moved, Load(n + 8 * v), qi);
            Store(acc + 8 * v, moved);
            current = next;
        }
    }
}

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512ifma"))) void Lanes52LoopIfma(
    std::uint64_t* acc, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* n,
    std::size_t steps, std::size_t vectors, std::uint64_t k0) {
    const std::uint64_t n0 = n[0], a0 = a[0];
    for (std::size_t i = 0; i < steps; ++i) {
        const __m512i bi = _mm512_set1_epi64(static_cast<long long>(b[i]));
        __m512i current = _mm512_madd52lo_epu64(_mm512_loadu_si512(acc), _mm512_loadu_si512(a), bi);
        // Lane 0 of `current`, formed in the scalar unit as well so that q
        // does not wait for the vector result.
        const std::uint64_t x = acc[0] + ((a0 * b[i]) & Mask52);
        const std::uint64_t q = (x * k0) & Mask52;
        const std::uint64_t carry = (x + ((n0 * q) & Mask52)) >> 52;
        const __m512i qi = _mm512_set1_epi64(static_cast<long long>(q));
        current = _mm512_madd52lo_epu64(current, _mm512_loadu_si512(n), qi);
        const __m512i carryLane = _mm512_set1_epi64(static_cast<long long>(carry));
        for (std::size_t v = 0; v < vectors; ++v) {
            __m512i next = _mm512_setzero_si512();
            if (v + 1 < vectors) {
                next = _mm512_madd52lo_epu64(_mm512_loadu_si512(acc + 8 * (v + 1)),
                                             _mm512_loadu_si512(a + 8 * (v + 1)), bi);
                next = _mm512_madd52lo_epu64(next, _mm512_loadu_si512(n + 8 * (v + 1)), qi);
            }
            __m512i moved = _mm512_maskz_alignr_epi64(0xFF, next, current, 1);
            if (v == 0) moved = _mm512_mask_add_epi64(moved, 1, moved, carryLane);
            moved = _mm512_madd52hi_epu64(moved, _mm512_loadu_si512(a + 8 * v), bi);
            moved = _mm512_madd52hi_epu64(moved, _mm512_loadu_si512(n + 8 * v), qi);
            _mm512_storeu_si512(acc + 8 * v, moved);
            current = next;
        }
    }
}
#else
void Lanes52LoopIfma(std::uint64_t* acc, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* n,
                     std::size_t steps, std::size_t vectors, std::uint64_t k0) {
    Lanes52LoopEmulated(acc, a, b, n, steps, vectors, k0);
}
#endif

// --- the modulus ---

Radix52Modulus::Radix52Modulus(const Limb* n, std::size_t k) : k_(k) {
    const std::size_t bits = 64 * k;
    steps_ = bits / 52;
    tailBits_ = static_cast<unsigned>(bits - 52 * steps_);
    const std::size_t limbs = (bits + 51) / 52;
    lanes_ = (limbs + 7) / 8 * 8;
    n_.assign(lanes_, 0);
    ToRadix(n_.data(), n);
    // -1/N mod 2^64 by Newton's iteration, then its low 52 bits.
    std::uint64_t inv = n[0];
    for (int i = 0; i < 5; ++i) inv *= 2 - n[0] * inv;
    k0_ = (~inv + 1) & Mask52;
}

void Radix52Modulus::ToRadix(std::uint64_t* out, const Limb* a) const {
    for (std::size_t j = 0; j < lanes_; ++j) {
        const std::size_t bit = 52 * j;
        const std::size_t index = bit / 64;
        const unsigned offset = static_cast<unsigned>(bit % 64);
        std::uint64_t value = 0;
        if (index < k_) {
            value = a[index] >> offset;
            if (offset > 12 && index + 1 < k_) value |= a[index + 1] << (64 - offset);
        }
        out[j] = value & Mask52;
    }
}

void Radix52Modulus::FromRadix(Limb* out, const std::uint64_t* a) const {
    unsigned __int128 buffer = 0;
    unsigned held = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < k_; ++i) {
        while (held < 64) {
            buffer |= static_cast<unsigned __int128>(j < lanes_ ? a[j] : 0) << held;
            held += 52;
            ++j;
        }
        out[i] = static_cast<Limb>(buffer);
        buffer >>= 64;
        held -= 64;
    }
}

void Radix52Modulus::Mul(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, Lanes52 form) const {
    std::uint64_t acc[kMaxLanes52];
    std::fill(acc, acc + lanes_, 0);
    const std::size_t vectors = lanes_ / 8;
    if (form == Lanes52::Ifma)
        Lanes52LoopIfma(acc, a, b, n_.data(), steps_, vectors, k0_);
    else
        Lanes52LoopEmulated(acc, a, b, n_.data(), steps_, vectors, k0_);

    // V := acc + a b_s in true 52-bit limbs (two limbs above the lanes for
    // the carries before the last reduction).
    const std::size_t width = lanes_ + 2;
    std::uint64_t v[kMaxLanes52 + 2];
    const std::uint64_t top = tailBits_ != 0 ? b[steps_] : 0;
    unsigned __int128 carry = 0;
    for (std::size_t j = 0; j < lanes_; ++j) {
        const unsigned __int128 t = static_cast<unsigned __int128>(acc[j]) +
                                    static_cast<unsigned __int128>(a[j]) * top + carry;
        v[j] = static_cast<std::uint64_t>(t) & Mask52;
        carry = t >> 52;
    }
    v[lanes_] = static_cast<std::uint64_t>(carry) & Mask52;
    v[lanes_ + 1] = static_cast<std::uint64_t>(carry >> 52);

    if (tailBits_ != 0) {
        const unsigned t = tailBits_;
        const std::uint64_t low = (std::uint64_t{1} << t) - 1;
        const std::uint64_t q = (v[0] * k0_) & low;
        carry = 0;
        for (std::size_t j = 0; j < width; ++j) {
            const std::uint64_t nj = j < lanes_ ? n_[j] : 0;
            const unsigned __int128 s = static_cast<unsigned __int128>(v[j]) +
                                        static_cast<unsigned __int128>(q) * nj + carry;
            v[j] = static_cast<std::uint64_t>(s) & Mask52;
            carry = s >> 52;
        }
        // The low t bits are zero now: shift them out.
        for (std::size_t j = 0; j + 1 < width; ++j) v[j] = ((v[j] >> t) | (v[j + 1] << (52 - t))) & Mask52;
        v[width - 1] >>= t;
    }

    std::uint64_t nWide[kMaxLanes52 + 2];
    std::copy(n_.begin(), n_.end(), nWide);
    nWide[lanes_] = nWide[lanes_ + 1] = 0;
    while (CompareLimbs(v, nWide, width) >= 0) SubtractLimbs52(v, nWide, width);
    std::copy(v, v + lanes_, r);
}

}  // namespace modern
