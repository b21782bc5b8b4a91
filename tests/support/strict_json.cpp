// A recursive-descent reader of the RFC 8259 grammar that keeps nothing: it
// only says whether the text is one JSON value and, if not, where it fails.
#include "tests/support/strict_json.h"

#include <cstddef>

namespace testsupport {
namespace {

// Checks a text in one forward pass with a single cursor, at_, and no backtracking. Check skips
// whitespace, has Value pick a branch from the next byte, and accepts only if nothing but
// whitespace follows. Object and Array call Value again for what they contain. Each grammar method
// returns true with the cursor just past what it matched, or false; callers pass a false straight
// up without moving, so Failure can pair the stored reason with the byte where reading stopped.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::string Check() {
        SkipSpace();
        if (!Value()) return Failure();
        SkipSpace();
        if (at_ != text_.size()) return Fail("text after the value"), Failure();
        return "";
    }

private:
    bool Fail(const char* why) {
        if (why_.empty()) why_ = why;
        return false;
    }
    std::string Failure() const { return "at byte " + std::to_string(at_) + ": " + why_; }

    bool More() const { return at_ < text_.size(); }
    // Needs More() to hold first. The cast keeps bytes from 0x80 up positive where char is signed,
    // so the range tests in Utf8 and String work.
    unsigned char Peek() const { return static_cast<unsigned char>(text_[at_]); }

    void SkipSpace() {
        while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
    }

    bool Literal(std::string_view word) {
        // substr clamps at the end of the text, so a cut-off "tru" compares unequal rather than
        // reading past it.
        if (text_.substr(at_, word.size()) != word) return Fail("unknown literal");
        at_ += word.size();
        return true;
    }

    bool Value() {
        if (!More()) return Fail("value expected");
        switch (Peek()) {
            case '{': return Object();
            case '[': return Array();
            case '"': return String();
            case 't': return Literal("true");
            case 'f': return Literal("false");
            case 'n': return Literal("null");
            // Anything else is tried as a number, so a stray letter such as the N of NaN is
            // reported as "digit expected".
            default: return Number();
        }
    }

    bool Object() {
        ++at_;
        SkipSpace();
        if (More() && Peek() == '}') return ++at_, true;
        // After a comma the loop insists on another name, which is how {"a":1,} is refused. Names
        // are not stored, so a repeated one passes.
        for (;;) {
            SkipSpace();
            if (!More() || Peek() != '"') return Fail("member name expected");
            if (!String()) return false;
            SkipSpace();
            if (!More() || Peek() != ':') return Fail("':' expected");
            ++at_;
            SkipSpace();
            if (!Value()) return false;
            SkipSpace();
            if (More() && Peek() == ',') {
                ++at_;
                continue;
            }
            if (More() && Peek() == '}') return ++at_, true;
            return Fail("',' or '}' expected");
        }
    }

    bool Array() {
        ++at_;
        SkipSpace();
        if (More() && Peek() == ']') return ++at_, true;
        for (;;) {
            SkipSpace();
            // A trailing comma as in [1,] fails here: Value meets the ']' and finds no digit.
            if (!Value()) return false;
            SkipSpace();
            if (More() && Peek() == ',') {
                ++at_;
                continue;
            }
            if (More() && Peek() == ']') return ++at_, true;
            return Fail("',' or ']' expected");
        }
    }

    bool Digits() {
        const std::size_t from = at_;
        while (More() && Peek() >= '0' && Peek() <= '9') ++at_;
        return at_ > from;
    }

    bool Number() {
        if (More() && Peek() == '-') ++at_;
        if (!More()) return Fail("digit expected");
        // A leading zero must stand alone. For "01" the number ends after the 0 and the caller
        // rejects the 1 as unexpected text.
        if (Peek() == '0') {
            ++at_;
        } else if (!Digits()) {
            return Fail("digit expected");
        }
        if (More() && Peek() == '.') {
            ++at_;
            if (!Digits()) return Fail("fraction digits expected");
        }
        if (More() && (Peek() == 'e' || Peek() == 'E')) {
            ++at_;
            if (More() && (Peek() == '+' || Peek() == '-')) ++at_;
            if (!Digits()) return Fail("exponent digits expected");
        }
        return true;
    }

    // Returns 0 to 65535, or -1 on a bad or absent digit, with the cursor left at that spot. For
    // "00e9" the value builds up as 0, 0, 14, 233.
    int Hex4() {
        int value = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            if (!More()) return -1;
            const unsigned char c = Peek();
            value <<= 4;
            if (c >= '0' && c <= '9') value |= c - '0';
            else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
            else return -1;
        }
        return value;
    }

    // One UTF-8 character at at_ (RFC 3629).
    bool Utf8() {
        const unsigned char lead = Peek();
        std::size_t length;
        // Bounds for the second byte only, narrowed for four lead bytes: e0 and f0 would otherwise
        // allow overlong forms, ed surrogates, and f4 values above U+10FFFF. So e0 80 80 fails
        // because 80 is below a0.
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) length = 2;
        else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return Fail("byte that begins no UTF-8 character");
        }
        // Must come before byte() is used, which indexes the text unchecked.
        if (at_ + length > text_.size()) return Fail("UTF-8 character cut short");
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
        if (byte(1) < low || byte(1) > high) return Fail("malformed UTF-8 character");
        for (std::size_t i = 2; i < length; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xbf) return Fail("malformed UTF-8 character");
        at_ += length;
        return true;
    }

    bool String() {
        // Callers have already seen the opening quote, so it is skipped untested.
        ++at_;
        for (;;) {
            if (!More()) return Fail("string not closed");
            const unsigned char c = Peek();
            if (c == '"') return ++at_, true;
            if (c < 0x20) return Fail("raw control character in a string");
            if (c >= 0x80) {
                if (!Utf8()) return false;
                continue;
            }
            ++at_;
            if (c != '\\') continue;
            if (!More()) return Fail("escape cut short");
            const unsigned char e = Peek();
            ++at_;
            if (e == 'u') {
                const int unit = Hex4();
                if (unit < 0) return Fail("\\u needs four hex digits");
                if (unit >= 0xdc00 && unit <= 0xdfff) return Fail("lone low surrogate");
                if (unit >= 0xd800 && unit <= 0xdbff) {
                    if (text_.substr(at_, 2) != "\\u") return Fail("lone high surrogate");
                    at_ += 2;
                    const int low = Hex4();
                    // Hex4's -1 is also below 0xdc00, so malformed digits in the second half are
                    // refused here too.
                    if (low < 0xdc00 || low > 0xdfff) return Fail("high surrogate without its low half");
                }
                continue;
            }
            if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                e != 't')
                return Fail("unknown escape");
        }
    }

    std::string_view text_;
    // Never passes text_.size(), which the substr calls rely on, since substr throws beyond the
    // end.
    std::size_t at_ = 0;
    std::string why_;
};

}  // namespace

std::string StrictJsonError(std::string_view text) { return Reader(text).Check(); }

}  // namespace testsupport
