// The decimal text form: reading with its extent and overflow rule, the full
// and brief written forms, wrapping on channels other than the screen; edge
// cases as tables, then a differential test against GMP's decimal text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "arith/arith.h"
#include "tests/support/channel_capture.h"
#include "tests/support/gmp_convert.h"

namespace {

using vtest::CaptureTest;
using vtest::Mpz;

using vtest::Dec;
using vtest::Set;

// ---- reading ----

TEST_F(CaptureTest, ReadDecimalEdgeCases) {
    // cap counts digits of base 10^7, so capacity 1 holds seven figures. used is the number of
    // characters the reader consumed, not the number of figures it kept.
    struct Case { const char* text; int cap; const char* value; int used; bool warns; };
    const Case cases[] = {
        {"18446,74407,37095,51615", 5, "18446744073709551615", 23, false},
        {"  -12,345+7", 5, "-12345", 9, false},
        {"-x", 5, "0", 1, false},
        {"- 5", 5, "0", 1, false},
        {"abc", 5, "0", 0, false},
        {"", 5, "0", 0, false},
        {"-0", 5, "0", 2, false},
        {"+5", 5, "5", 2, false},
        {"000123", 5, "123", 6, false},
        {"   ", 5, "0", 3, false},
        {",1,,2", 5, "12", 5, false},
        {"12345678", 1, "1234567", 8, true},
        {"-12345678", 1, "-1234567", 9, true},
        {"9999999", 1, "9999999", 7, false},
        {"10000000", 1, "1000000", 8, true},                 // a 0 is refused too
        {"00000001234567", 1, "1234567", 14, false},         // leading zeros take no room
        {"000000012345678", 1, "1234567", 15, true},
        {"99999999999999", 2, "99999999999999", 14, false},
        {"123456789012345", 2, "12345678901234", 15, true},
        {"12a34", 5, "12", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" into capacity " + std::to_string(c.cap));
        MPInt x(c.cap);
        // A nonzero negative value goes in first, so that a sign or digit left over from before
        // shows up in the cases that must read as 0.
        Set(x, "-1");
        MPWarned = false;
        // No case expects -1, so a reader that leaves the extent unset fails even where nothing is
        // consumed.
        std::int16_t used = -1;
        x.ReadDecimal(c.text, used);
        EXPECT_EQ(Dec(x), c.value);
        EXPECT_TRUE(vtest::IsNormal(x));
        // Blanks, sign, commas and refused figures all count: "  -12,345+7" gives 2 + 1 + 6 = 9,
        // and "12345678" gives 8 at capacity 1 although only seven figures are kept.
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(MPWarned, c.warns);
        EXPECT_EQ(Both(), c.warns ? "Input number overflow, continuing...\n\n" : "");
    }
    MPInt x(5);
    std::int16_t used = 0;
    x.ReadDecimal("000123", used);
    EXPECT_EQ(x.len, 1);
}

// ---- writing ----

TEST(WriteDecimal, HouseFormOnTheScreen) {
    // Figures are grouped in fives from the right. The count in parentheses appears from 21
    // figures on and leaves out the sign.
    struct Case { const char* value; const char* text; };
    const Case cases[] = {
        {"0", "0"},
        {"7", "7"},
        {"-5", "-5"},
        {"10000000", "100,00000"},
        {"123456", "1,23456"},
        {"1000000000000", "100,00000,00000"},
        {"18446744073709551615", "18446,74407,37095,51615"},        // 20 figures: no count
        {"111111111111111111111", "1,11111,11111,11111,11111 (21)"},
        {"-10000000000000000000000000000000000000000", "-1,00000,00000,00000,00000,00000,00000,00000,00000 (41)"},
    };
    for (const Case& c : cases) {
        MPInt x(10);
        Set(x, c.value);
        platform::StringChannel screen(true);
        // Close enough to the usual width of 65 that most of these texts would move or wrap the
        // column if the screen were counted.
        WrapColumn = 60;
        x.WriteDecimal(screen);
        EXPECT_EQ(screen.Text(), c.text);
        EXPECT_EQ(WrapColumn, 60) << "the screen does not count columns";
        x.WriteDecimalLn(screen);
        // Text() still holds the first writing, so the value is expected twice, with a line end
        // only after the second.
        EXPECT_EQ(screen.Text(), std::string(c.text) + c.text + "\n");
        EXPECT_EQ(WrapColumn, 0);
    }
}

TEST(WriteDecimal, WrapsOnOtherChannels) {
    // The line ends as soon as the column reaches the width, not when the next character arrives.
    // From column 60, "12345" reaches 65 and breaks, and ",67890" then leaves the column at 6. The
    // count is kept in one piece: 25 characters from column 36 end at 61, where " (21)" no longer
    // fits, so it moves down without its blank.
    struct Case { const char* value; int column; int width; const char* text; int columnAfter; };
    const Case cases[] = {
        {"1234567890", 60, 65, "12345\n,67890", 6},
        {"1234567890", 54, 65, "12345,67890\n", 0},                      // ends exactly at the width
        {"111111111111111111111", 36, 65, "1,11111,11111,11111,11111\n(21)", 4},  // the count moves down
        {"111111111111111111111", 35, 65, "1,11111,11111,11111,11111 (21)\n", 0}, // the count just fits
        {"111111111111111111111", 40, 65, "1,11111,11111,11111,11111\n(21)", 4},  // the line ended just before
        {"111111111111111111111", 41, 65, "1,11111,11111,11111,1111\n1 (21)", 6},
        {"111111111111111111111", 0, 0, "1,11111,11111,11111,11111 (21)", 0},     // wrapping off
        {"123", 70, 65, "1\n23", 2},                                     // past the width already
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " at column " + std::to_string(c.column));
        MPInt x(10);
        Set(x, c.value);
        platform::StringChannel file(false);
        WrapWidth = static_cast<std::int16_t>(c.width);
        WrapColumn = static_cast<std::int16_t>(c.column);
        x.WriteDecimal(file);
        EXPECT_EQ(file.Text(), c.text);
        EXPECT_EQ(WrapColumn, c.columnAfter);
    }
    // WrapWidth and WrapColumn are globals that outlast the test. Later tests expect breaks at 65
    // without setting the width themselves.
    WrapWidth = 65;
    WrapColumn = 0;
}

TEST(WriteBrief, LongNumbersInBriefForm) {
    // limit is given in figures and compared as limit div 7 with the length in digits. With 40 the
    // bound is five digits, so 35 figures are written in full and 36, which need a sixth digit, in
    // brief. With limit 0 a number of two digits is still written in full.
    struct Case { const char* value; int limit; const char* text; };
    // The table below keeps only pointers into these strings, so they have to live as long as it
    // does.
    const std::string figures35(35, '9'), figures36 = "1" + std::string(35, '0');
    const std::string pi40 = "3141592653589793238462643383279502800271";
    const Case cases[] = {
        {figures35.c_str(), 40, "99999,99999,99999,99999,99999,99999,99999 (35)"},  // five digits: full
        {figures36.c_str(), 40, "10000,...,00000 (36)"},                             // six: brief
        {pi40.c_str(), 40, "31415,...,00271 (40)"},
        {"-10000000000000000000000000000000000000000", 40, "-10000,...,00000 (41)"},
        {"12345678901234", 0, "1234,56789,01234"},                                   // two digits: full
        {"123456789012345678901", 0, "12345,...,78901 (21)"},
        {"123456789012345678901", 21, "1,23456,78901,23456,78901 (21)"},               // len <= limit div 7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        MPInt x(10);
        Set(x, c.value);
        platform::StringChannel screen(true);
        // A nonzero column makes the reset by WriteBriefLn visible.
        WrapColumn = 3;
        x.WriteBrief(screen, c.limit);
        EXPECT_EQ(screen.Text(), c.text);
        x.WriteBriefLn(screen, c.limit);
        EXPECT_EQ(screen.Text(), std::string(c.text) + c.text + "\n");
        EXPECT_EQ(WrapColumn, 0);
    }
}

TEST(WriteBrief, BriefFormIsNeverWrapped) {
    MPInt x(10);
    Set(x, "1234567890123456789012345678901234567890");
    platform::StringChannel file(false);
    // The brief text has 20 characters and would cross column 65 from here. It must come out
    // unbroken and leave the column untouched.
    WrapColumn = 60;
    x.WriteBrief(file, 40);
    EXPECT_EQ(file.Text(), "12345,...,67890 (40)");
    EXPECT_EQ(WrapColumn, 60);
    WrapColumn = 0;
}

TEST(WriteWrapped, CountsColumnsOnlyOffTheScreen) {
    platform::StringChannel screen(true), file(false);
    WrapColumn = 62;
    WriteWrapped(screen, "abcdef");
    EXPECT_EQ(WrapColumn, 62);
    WriteWrapped(file, "abcdef");
    EXPECT_EQ(file.Text(), "abc\ndef");
    EXPECT_EQ(WrapColumn, 3);
    // Starting at column 3, 62 characters fill the first line and 65 the second, and the last 3
    // leave the column where it began.
    WriteWrapped(file, std::string(130, 'x'));
    EXPECT_EQ(file.Text(), "abc\ndef" + std::string(62, 'x') + "\n" + std::string(65, 'x') + "\n" + std::string(3, 'x'));
    EXPECT_EQ(WrapColumn, 3);
    WrapColumn = 0;
}

// ---- differential test against GMP ----

// The house form wrapped at `width` from `column`, character by character,
// with the count moved to a fresh line when it would pass the line end.
std::string WrapReference(const std::string& body, const std::string& count, int& column, int width) {
    // An independent model of the wrapping, which moves column along as the writer moves
    // WrapColumn. The width must be positive: zero would break after each character here, whereas
    // a WrapWidth of zero turns wrapping off.
    std::string out;
    auto put = [&](char ch) {
        out += ch;
        if (++column >= width) {
            out += '\n';
            column = 0;
        }
    };
    for (char ch : body) put(ch);
    if (count.empty()) return out;
    // The 3 stands for the blank and the two parentheses. At width 65 a count of two figures still
    // fits from column 60, since 2 > 2 is false, but from column 61 it goes to a fresh line.
    if (static_cast<int>(count.size()) > width - column - 3) {
        out += '\n';
        column = 0;
    }
    // At the start of a line the count has no blank before it, whether the body ended exactly
    // there or the count was just moved down.
    if (column != 0) put(' ');
    for (char ch : "(" + count + ")") put(ch);
    return out;
}

// text with commas strewn among the figures, blanks before, a sign, and
// something else after that the reader must not take.
std::string Dressed(vtest::Random& rng, const std::string& figures, bool negative, std::string& tail) {
    std::string text(static_cast<std::size_t>(rng.Between(0, 2)), ' ');
    if (negative) text += '-';
    else if (rng.Chance(0.2)) text += '+';
    // Up to nine extra zeros are more than one digit holds, so a reader that gave leading zeros
    // room would overflow on a number that fills its capacity.
    if (rng.Chance(0.2)) text += std::string(static_cast<std::size_t>(rng.Between(1, 9)), '0');
    // About one comma in seven figures, in half of the texts.
    const std::uint64_t commas = rng.Chance(0.5) ? 7 : 0;
    for (char ch : figures) {
        // A comma goes in only before a figure, so the last character ahead of the tail is a
        // figure and the expected extent is simply the text without its tail.
        if (commas != 0 && rng.Below(commas) == 0) text += ',';
        text += ch;
    }
    // Each tail starts with something that ends a number once figures have been read, even a blank
    // or sign that would be accepted in front. The bounds of the draw below must follow the number
    // of entries.
    static const char* tails[] = {"", "+7", "*(2)", " 5", "p", "-"};
    tail = tails[rng.Between(0, 5)];
    return text + tail;
}

TEST(TextDifferential, AgreesWithGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    MPInt x(kWorkCapacity), back(kWorkCapacity);
    Mpz v;
    platform::StringChannel screen(true), file(false);
    const int cases = vtest::Cases(100000);
    for (int n = 0; n < cases; ++n) {
        rng.Fill(x, rng.Length(kWorkCapacity));
        // Only the magnitude is converted. The sign is passed separately to the reference
        // functions and to Dressed.
        vtest::MagnitudeToMpz(x, v);
        const std::string figures = v.Decimal();  // GMP's text of |x|
        const std::string house = vtest::HouseDecimal(figures, x.negative);

        screen.Take();
        x.WriteDecimal(screen);
        ASSERT_EQ(screen.Take(), house) << "WriteDecimal case " << n;
        x.WriteBrief(screen, 40);
        ASSERT_EQ(screen.Take(), vtest::HouseBrief(figures, x.negative)) << "WriteBrief case " << n;

        if (n % 4 == 0) {
            // Splits the house form into body and count for WrapReference. Without a count, find
            // gives npos and substr takes the whole text as body.
            const std::size_t blank = house.find(" (");
            const std::string body = house.substr(0, blank);
            // Skips " (" and drops the closing parenthesis: for " (21)" five characters remain
            // from blank, and 5 - 3 = 2 are taken.
            const std::string count = blank == std::string::npos ? "" : house.substr(blank + 2, house.size() - blank - 3);
            const int start = rng.Between(0, 64);
            // WrapReference advances this copy to the final column, which the next assertion
            // compares with WrapColumn. The two checks must therefore stay in this order, and
            // start is kept for the message.
            int column = start;
            WrapColumn = static_cast<std::int16_t>(start);
            x.WriteDecimal(file);
            ASSERT_EQ(file.Take(), WrapReference(body, count, column, 65)) << "wrapped case " << n << " from " << start;
            ASSERT_EQ(WrapColumn, column) << "wrapped case " << n;
        }

        // Read back GMP's text, dressed; x holds exactly its value.
        std::string tail;
        const std::string text = Dressed(rng, figures, x.negative, tail);
        std::int16_t used = 0;
        MPWarned = false;
        back.ReadDecimal(text, used);
        ASSERT_TRUE(vtest::IsNormal(back)) << "ReadDecimal case " << n;
        // Digits and sign are compared directly, so an error in the writer cannot hide one in the
        // reader. The form of equal with both ends also checks the lengths.
        ASSERT_TRUE(std::equal(back.digits, back.digits + back.len, x.digits, x.digits + x.len) &&
                    back.negative == x.negative)
            << "ReadDecimal case " << n << ": " << text;
        ASSERT_EQ(used, static_cast<int>(text.size() - tail.size())) << "ReadDecimal case " << n;
        ASSERT_FALSE(MPWarned) << "ReadDecimal case " << n;
    }
    WrapColumn = 0;
}

// The reader refuses the figure after 7 * cap significant ones, whatever the
// capacity, and keeps the value of the leading part.
TEST(TextDifferential, OverflowKeepsTheLeadingFigures) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    const int cases = vtest::Cases(2000);
    // Silences the message only: MPWarned must still be set, as the last assertion of the loop
    // checks.
    MPWarnOn = false;
    for (int n = 0; n < cases; ++n) {
        const int cap = rng.Between(1, 40);
        MPInt x(cap);
        // The first figure is never 0, so each figure of the string is significant and its size
        // alone decides the overflow.
        std::string figures = std::to_string(rng.Between(1, 9));
        // Lengths fall on both sides of the limit: capacity 1 gets 1 to 18 figures and overflows
        // from the eighth.
        const int more = rng.Between(0, 7 * cap + 10);
        for (int i = 0; i < more; ++i) figures += static_cast<char>('0' + rng.Between(0, 9));
        const bool overflows = static_cast<int>(figures.size()) > 7 * cap;
        std::int16_t used = 0;
        MPWarned = false;
        x.ReadDecimal("00" + figures, used);
        ASSERT_EQ(Dec(x), figures.substr(0, std::min<std::size_t>(figures.size(), 7 * cap))) << n;
        // The two leading zeros and the refused figures are consumed as well, so the extent is the
        // whole text even after an overflow.
        ASSERT_EQ(used, static_cast<int>(figures.size() + 2)) << n;
        ASSERT_EQ(MPWarned, overflows) << n;
    }
    MPWarnOn = true;
    MPWarned = false;
}

}  // namespace
