// Numbers as the library's callers write them: signed decimal or
// hexadecimal figures, and the quoting of an input in a message.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "factor/modern/limbs.h"

namespace libvexolan {

struct Signed {
    modern::Nat magnitude;
    bool negative = false;
};

// Hexadecimal figures only (either case, no sign, no prefix); nullopt on
// anything else or empty text.
std::optional<modern::Nat> FromHex(std::string_view figures);
// Lower-case hexadecimal figures, "0" for zero.
std::string ToHex(const modern::Nat& value);
// The input in quotes for a message, cut short after 60 characters.
std::string Quoted(std::string_view input);

}  // namespace libvexolan
