// The decimal text form of numbers: reading typed figures, and the full and
// brief written forms.
//
// Reading. The extent of the number is fixed first: leading blanks, one sign,
// then the run of figures and commas. Commas are ignored wherever they stand.
// A number of capacity cap holds at most 7 * cap decimal figures, and the
// reading refuses the first figure that arrives once that many significant
// figures (those after the leading zeros) are in: exactly the figure that
// would have to enter when the number is full and its top digit is
// 1,000,000 or more. Up to that point the value is that of the figures read,
// so the base-10,000,000 digits are filled straight from the figures, seven
// to a digit counted from the right, in one pass over the text.
//
// Writing. Every digit is seven figures with leading zeros, from the top digit
// down; the leading zeros of the top digit are dropped (one figure stays for
// zero). Commas split the figures into groups counted from the right; a
// number of at least CountThreshold figures is followed by " (count)". On a
// channel other than the screen the text wraps at WrapWidth characters,
// WrapColumn counting the characters of the current line; the count moves to
// a fresh line, without its leading blank, when it would pass the line end.
#include "arith/text.h"

#include <string>

#include "arith/number.h"

std::int16_t GroupSize = 5;
std::int16_t CountThreshold = 21;
std::int16_t WrapWidth = 65;
std::int16_t WrapColumn = 0;

namespace {

constexpr bool IsFigure(char c) { return c >= '0' && c <= '9'; }

// The seven figures of a digit, with leading zeros.
void DigitFigures(Digit digit, char* out) {
    for (int i = 6; i >= 0; --i) {
        out[i] = static_cast<char>('0' + digit % 10);
        digit /= 10;
    }
}

// Position (0 to 6) of the first figure of the top digit that is written: the
// first that is not '0', or the last when all are.
int FirstWritten(const char* figures) {
    int f = 0;
    while (f < 6 && figures[f] == '0') ++f;
    return f;
}

bool Wraps(const platform::Channel& channel) { return !channel.IsScreen() && WrapWidth > 0; }

}  // namespace

void WriteWrapped(platform::Channel& channel, std::string_view text) {
    if (!Wraps(channel)) {
        channel.Write(text);
        return;
    }
    while (!text.empty()) {
        const int room = WrapWidth - WrapColumn;
        const std::size_t piece = room > 1 ? std::min<std::size_t>(text.size(), static_cast<std::size_t>(room)) : 1;
        channel.Write(text.substr(0, piece));
        text.remove_prefix(piece);
        WrapColumn = static_cast<std::int16_t>(WrapColumn + piece);
        if (WrapColumn >= WrapWidth) {
            channel.EndLine();
            WrapColumn = 0;
        }
    }
}

void MPInt::ReadDecimal(std::string_view text, std::int16_t& used) {
    constexpr std::size_t kLongestText = 32767;
    if (text.size() > kLongestText) text = text.substr(0, kLongestText);

    std::size_t end = 0;
    while (end < text.size() && text[end] == ' ') ++end;
    if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
    while (end < text.size() && (IsFigure(text[end]) || text[end] == ',')) ++end;
    used = static_cast<std::int16_t>(end);

    SetZero();
    if (end == 0) return;

    std::size_t start = 0;
    while (start < end && text[start] == ' ') ++start;
    bool minus = false;
    if (start < end && (text[start] == '-' || text[start] == '+')) minus = text[start++] == '-';

    // First the count of significant figures that fit, then the digits.
    const int room = 7 * cap;
    int significant = 0;
    bool overflow = false;
    for (std::size_t q = start; q < end; ++q) {
        if (!IsFigure(text[q]) || (significant == 0 && text[q] == '0')) continue;
        if (significant == room) {
            overflow = true;
            break;
        }
        ++significant;
    }

    const int digitCount = significant == 0 ? 1 : (significant + 6) / 7;
    for (int i = 0; i < digitCount; ++i) digits[i] = 0;
    len = static_cast<std::int16_t>(digitCount);
    int remaining = significant;  // figures still to place, this one included
    for (std::size_t q = start; q < end && remaining > 0; ++q) {
        if (!IsFigure(text[q]) || (remaining == significant && text[q] == '0')) continue;
        Digit& digit = digits[(remaining - 1) / 7];
        digit = digit * 10 + static_cast<Digit>(text[q] - '0');
        --remaining;
    }
    negative = minus;

    if (overflow) MPWarn("Input number overflow, continuing...");
    Normalize();
}

void MPInt::WriteDecimal(platform::Channel& channel) const {
    char top[7];
    DigitFigures(digits[len - 1], top);
    const int first = FirstWritten(top);
    const std::int32_t total = 7 * static_cast<std::int32_t>(len) - first;

    std::string text;
    text.reserve(static_cast<std::size_t>(total) + static_cast<std::size_t>(total) / 4 + 2);
    if (negative) text += '-';
    std::int32_t remaining = total;  // figures still to write, this one included
    auto put = [&](char figure) {
        if (remaining != total && GroupSize > 0 && remaining % GroupSize == 0) text += ',';
        text += figure;
        --remaining;
    };
    for (int i = first; i < 7; ++i) put(top[i]);
    for (int d = len - 2; d >= 0; --d) {
        char figures[7];
        DigitFigures(digits[d], figures);
        for (char figure : figures) put(figure);
    }
    WriteWrapped(channel, text);

    if (total < CountThreshold) return;
    const std::string count = std::to_string(total);
    if (Wraps(channel) && static_cast<int>(count.size()) > WrapWidth - WrapColumn - 3) {
        channel.EndLine();
        WrapColumn = 0;
    }
    if (!Wraps(channel) || WrapColumn != 0) WriteWrapped(channel, " ");
    WriteWrapped(channel, "(" + count + ")");
}

void MPInt::WriteDecimalLn(platform::Channel& channel) const {
    WriteDecimal(channel);
    channel.EndLine();
    WrapColumn = 0;
}

void MPInt::WriteBrief(platform::Channel& channel, std::int32_t limit) const {
    if (len < 3 || len <= limit / 7) {
        WriteDecimal(channel);
        return;
    }
    char figures[7];
    DigitFigures(digits[len - 1], figures);
    const int first = FirstWritten(figures);
    const std::int32_t total = 7 * static_cast<std::int32_t>(len) - first;

    std::string text = negative ? "-" : "";
    text.append(figures + first, static_cast<std::size_t>(std::min(5, 7 - first)));
    if (text.size() - (negative ? 1 : 0) < 5) {
        char next[7];
        DigitFigures(digits[len - 2], next);
        text.append(next, 5 - (text.size() - (negative ? 1 : 0)));
    }
    text += ",...,";
    DigitFigures(digits[0], figures);
    text.append(figures + 2, 5);
    text += " (" + std::to_string(total) + ")";
    channel.Write(text);
}

void MPInt::WriteBriefLn(platform::Channel& channel, std::int32_t limit) const {
    WriteBrief(channel, limit);
    channel.EndLine();
    WrapColumn = 0;
}
