// The 52-bit integer multiply-adds of AVX-512 IFMA, lane by lane in plain C++.
//
// vpmadd52luq and vpmadd52huq take, in each 64-bit lane, the low 52 bits of
// two operands b and c, form their exact 104-bit product, and add to the
// lane's accumulator a (modulo 2^64, no saturation, no carry out):
//     lo:  a + (b52 * c52) mod 2^52
//     hi:  a + floor(b52 * c52 / 2^52)
// where b52 = b mod 2^52 and c52 = c mod 2^52; the upper 12 bits of b and c
// are ignored. Kernels that run on the instruction keep a plain path built on
// these functions, so their lane algorithm (limb splitting, deferred carries,
// the reduction) is tested on every machine, and the real instruction is
// checked against them where the processor has it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr std::uint64_t Mask52 = (std::uint64_t{1} << 52) - 1;

inline std::uint64_t Madd52Lo(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    const unsigned __int128 product = static_cast<unsigned __int128>(b & Mask52) * (c & Mask52);
    return a + (static_cast<std::uint64_t>(product) & Mask52);
}

inline std::uint64_t Madd52Hi(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    const unsigned __int128 product = static_cast<unsigned __int128>(b & Mask52) * (c & Mask52);
    return a + static_cast<std::uint64_t>(product >> 52);
}

// Eight lanes, as one 512-bit register holds them.
struct Lanes8 {
    std::uint64_t lane[8];
};

inline Lanes8 Madd52Lo(const Lanes8& a, const Lanes8& b, const Lanes8& c) {
    Lanes8 r;
    for (std::size_t i = 0; i < 8; ++i) r.lane[i] = Madd52Lo(a.lane[i], b.lane[i], c.lane[i]);
    return r;
}

inline Lanes8 Madd52Hi(const Lanes8& a, const Lanes8& b, const Lanes8& c) {
    Lanes8 r;
    for (std::size_t i = 0; i < 8; ++i) r.lane[i] = Madd52Hi(a.lane[i], b.lane[i], c.lane[i]);
    return r;
}

}  // namespace platform
