// Hexadecimal figures to limbs and back: sixteen figures to a limb, the
// last figure the lowest four bits.
#include "lib/figures.h"

#include <cstdio>

namespace libvexolan {

using modern::Nat;

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Nat> FromHex(std::string_view figures) {
    if (figures.empty()) return std::nullopt;
    Nat value;
    // Rounds up, so a leading partial group gets its own limb: 17 figures give (17 + 15) / 16 = 2
    // limbs, and the first figure, at place 16, lands in the lowest four bits of limb 1.
    const std::size_t limbs = (figures.size() + 15) / 16;
    value.Resize(limbs);
    modern::Limb* out = value.MutableData();
    std::size_t place = 0;  // hexadecimal places from the right
    for (std::size_t i = figures.size(); i-- > 0; ++place) {
        const int digit = HexValue(figures[i]);
        if (digit < 0) return std::nullopt;
        // OR only sets bits, so each limb has to start at zero.
        out[place / 16] |= static_cast<modern::Limb>(digit) << (4 * (place % 16));
    }
    // Leading zero figures can leave high limbs zero; ToHex prints the top limb unpadded and
    // counts on it being nonzero.
    value.Normalize();
    return value;
}

std::string ToHex(const Nat& value) {
    if (value.IsZero()) return "0";
    char figures[24];
    std::snprintf(figures, sizeof figures, "%llx",
                  static_cast<unsigned long long>(value.LimbAt(value.Size() - 1)));
    std::string text = figures;
    for (std::size_t i = value.Size() - 1; i-- > 0;) {
        // Lower limbs keep their leading zeros, or places would be lost: 2^64 + 10 is "1" followed
        // by "000000000000000a".
        std::snprintf(figures, sizeof figures, "%016llx",
                      static_cast<unsigned long long>(value.LimbAt(i)));
        text += figures;
    }
    return text;
}

std::string Quoted(std::string_view input) {
    constexpr std::size_t kShown = 60;
    std::string quoted(1, '\'');
    quoted.append(input.substr(0, kShown));
    // Exactly 60 characters still appear whole; from 61 on, the count given is the full input's
    // length.
    if (input.size() <= kShown) return quoted.append(1, '\'');
    quoted.append("...' (");
    quoted.append(std::to_string(input.size()));
    return quoted.append(" characters)");
}

}  // namespace libvexolan
