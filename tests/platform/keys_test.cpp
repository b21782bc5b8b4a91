// Key decoding: the bytes a terminal sends, turned into the codes the
// interrupt dialogue acts on. `more` stands for the short wait for the rest
// of a sequence: each call hands over the next chunk that "arrives".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal.h"

namespace {

struct DecodeCase {
    const char* name;
    std::string waiting;              // bytes already read
    std::vector<std::string> arrive;  // chunks that come during the waits
    std::vector<int> codes;           // every key, in order
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const DecodeCase kDecodeCases[] = {
    {"PlainKeys", "ab", {}, {'a', 'b'}},
    {"LoneEscape", "\x1b", {}, {27}},
    {"EscapeThenLetterAreTwoKeys", "\x1bx", {}, {27, 'x'}},
    {"TwoEscapes", "\x1b\x1b", {}, {27, 27}},
    {"CarriageReturnLineFeedIsOneReturn", "\r\n", {}, {13}},
    {"LineFeedThenCarriageReturnAreTwo", "\n\r", {}, {13, 13}},
    {"ArrowKey", "\x1b[A", {}, {'A'}},
    {"ArrowKeyThenEscape", "\x1b[B\x1b", {}, {'B', 27}},
    {"ParametersAndFinalByte", "\x1b[1;5C", {}, {'C'}},
    {"LinuxConsoleFunctionKey", "\x1b[[A", {}, {'A'}},
    {"Ss3Key", "\x1bOQ", {}, {'Q'}},
    {"SequenceCutShortArrives", "\x1b", {"[", "1", "5~"}, {'~'}},
    {"SequenceCutShortNeverCompleted", "\x1b[", {}, {'['}},
    {"Utf8TwoBytes", "\xc3\xa9", {}, {0xa9}},
    {"Utf8ThreeBytes", "\xe2\x82\xac", {}, {0xac}},
    {"Utf8SplitAcrossReads", "\xe2", {"\x82", "\xac"}, {0xac}},
    {"BrokenUtf8KeepsNextKey", "\xc3z", {}, {0xc3, 'z'}},
    {"SpaceAndControls", " \x03\x7f", {}, {32, 3, 127}},
};

class DecodeKeyCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeKeyCases, Codes) {
    const DecodeCase& c = GetParam();
    std::string bytes = c.waiting;
    std::size_t next = 0;
    auto more = [&] {
        if (next >= c.arrive.size()) return false;
        bytes += c.arrive[next++];
        return true;
    };
    std::vector<int> codes;
    while (!bytes.empty() || next < c.arrive.size()) {
        if (bytes.empty()) more();
        codes.push_back(platform::terminal::DecodeKey(bytes, more));
    }
    EXPECT_EQ(codes, c.codes);
}

INSTANTIATE_TEST_SUITE_P(Keys, DecodeKeyCases, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeKey, RunawaySequenceEndsAndLeavesTheRest) {
    // A sequence that never brings its final byte must not swallow
    // everything that follows.
    std::string bytes = "\x1b[" + std::string(100, '1') + "x";
    int code = platform::terminal::DecodeKey(bytes, [] { return false; });
    EXPECT_EQ(code, '1');
    EXPECT_FALSE(bytes.empty());
}

}  // namespace
