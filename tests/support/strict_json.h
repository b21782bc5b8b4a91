// A strict JSON check (RFC 8259) for the tests of the command line's --json:
// one value with nothing but whitespace around it; strings of well-formed
// UTF-8 (no overlong forms, no surrogates) with no raw control characters
// and only the escapes the RFC names, a \u surrogate only as half of a
// pair; numbers in the RFC's grammar (no leading zeros, no NaN, no
// infinity, no '+'); the literals true, false and null; objects whose
// members are named by strings. A parser that takes more than this (as many
// do) would let a fault through.
#pragma once
#include <string>
#include <string_view>

namespace testsupport {

// Empty when `text` is exactly one valid JSON value; else where and why not.
std::string StrictJsonError(std::string_view text);

}  // namespace testsupport
