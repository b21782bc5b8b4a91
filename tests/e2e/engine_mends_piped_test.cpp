// Faults of the factoring engine as users met them, typed into the built
// program through a pipe: a factor just past a checkpoint, numbers above
// 5,001 digits, start divisors above a factor. Each answer (the text between
// two prompts, timing masked) must hold its lines in order, and the program
// must come back to the prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

struct Expect {
    const char* line;
    std::vector<std::string> texts;  // each must appear, in this order
    std::vector<std::string> absent;
};

TEST(EngineMendsPiped, AnswersHoldTheirLinesInOrder) {
    const std::vector<Expect> cases = {
        {"3000017*8998122134269",
         {"26994,51937,08832,82573 has no small factors\n\nTry the division method some more\n\n"
          "26994,51937,08832,82573 is a hard nut to crack\n\nTry the division method some more\n"
          "30,00017 ^ 1\n899,81221,34269 ^ 1\n",
          "Completely factored\n30,00017^1  899,81221,34269^1  \n"},
         {}},
        {"1234s40000", {"\nTry the division method some more\n\n1234S40000\n1234 left, not completely factored\n"},
         {"hard nut"}},
        {"6s40000", {"6 left, not completely factored\n"}, {"hard nut"}},
        {"6s-40000", {"6 left, not completely factored\n"}, {"hard nut"}},
        {"1000000s40000", {"2 ^ 6\n", "5 ^ 6\n", "Completely factored\n2^6  5^6  \n= 10,00000\n"}, {"10,00000 ^ 1"}},
        {"2p19937-1",
         {" has no small factors\n",
          "Cofactor too large for the primality test (over 5001 digits): no method can finish it\n",
          " left, not completely factored\n"},
         {"Large factor", "overflow", "Try the division method"}},
        {"-(2p19937+1)",
         {"Too large to search for a prime: the primality test takes at most 5001 digits\n",
          " left, not completely factored\n"},
         {"N is not prime", "overflow"}},
        {"-(10p10002)", {"Too large to search for a prime: the primality test takes at most 5001 digits\n"},
         {"N is not prime", "2 ^ "}},
    };
    std::string input;
    for (const Expect& c : cases) input += std::string(c.line) + "\n";
    input += "q\n";
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(120);
    auto run = testsupport::RunProgram(input, options);
    ASSERT_TRUE(run.exited) << (run.timedOut ? "timed out\n" : "") << run.out.substr(0, 3000);
    std::vector<std::string> answers = testsupport::SplitAtPrompts(testsupport::MaskVarying(run.out));
    ASSERT_EQ(answers.size(), cases.size() + 2);  // the banner before, the quit after
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        const std::string& a = answers[i + 1];
        std::size_t from = 0;
        for (const std::string& text : cases[i].texts) {
            const std::size_t at = a.find(text, from);
            ASSERT_NE(at, std::string::npos) << "missing, in order: " << text << "\n" << a.substr(0, 3000);
            from = at + text.size();
        }
        for (const std::string& text : cases[i].absent) EXPECT_EQ(a.find(text), std::string::npos) << text;
        EXPECT_EQ(a.find("Error, factors do not check"), std::string::npos);
    }
}

}  // namespace
