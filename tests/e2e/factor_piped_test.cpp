// The factoring engine as a user meets it: numbers typed into the built
// program through a pipe, the answers read from its transcript with the
// timing figures masked. One run takes many numbers; each answer is the text
// between two prompts.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/gmp_convert.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::MaskVarying;
using testsupport::RunProgram;
using testsupport::SplitAtPrompts;

// Runs the lines (q is added) and returns the answer to each line, in order.
std::vector<std::string> Answers(const std::vector<std::string>& lines) {
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    // The closing q makes the program end by itself. It also adds one last part to the transcript,
    // which is why the callers expect one answer more than the lines they typed.
    input += "q\n";
    testsupport::RunOptions options;
    // The limit covers the whole run, not one number, so all lines passed in one call share these
    // 120 seconds.
    options.timeout = std::chrono::seconds(120);
    auto run = RunProgram(input, options);
    // EXPECT is used because ASSERT cannot return from a function with a return value. After a
    // failed run the parts gathered so far still go back, so callers must check the size before
    // they index.
    EXPECT_TRUE(run.exited) << (run.timedOut ? "timed out\n" : "") << run.out.substr(run.out.size() > 4000 ? run.out.size() - 4000 : 0);
    std::vector<std::string> parts = SplitAtPrompts(MaskVarying(run.out));
    // With the banner gone, answers[i] belongs to lines[i]. A switch such as "M" counts as a line
    // too and takes an index of its own.
    if (!parts.empty()) parts.erase(parts.begin());  // the banner
    return parts;
}

// Each search starts again from the front until no match is left: "10,00003" without "," becomes
// "1000003". The part must not be empty, since an empty one is found at 0 forever.
std::string Without(std::string text, const std::string& part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
    return text;
}

// Factor line "3^1  11^1  31^1  " into prime (without commas) -> exponent.
std::map<std::string, long> FactorLine(const std::string& answer) {
    std::map<std::string, long> factors;
    // "\n= " also follows the echo of the number at the top of the answer, so the last one is
    // taken: it opens the product check, and the line above it holds the factors. When nothing was
    // factored that line is blank and the map comes back empty.
    const auto checked = answer.rfind("\n= ");
    if (checked == std::string::npos) return factors;
    const auto begin = answer.rfind('\n', checked - 1);
    const std::string line = answer.substr(begin + 1, checked - begin - 1);
    std::size_t at = 0;
    while (at < line.size()) {
        // Entries are told apart by two spaces. In "2^3  5^3  " the first caret is at 1 and the
        // end at 3, which stores 2 -> 3 and moves on to 5; the second entry ends at 8, and 10 is
        // the length of the line, so the loop stops.
        const auto caret = line.find('^', at);
        if (caret == std::string::npos) break;
        auto end = line.find("  ", caret);
        if (end == std::string::npos) end = line.size();
        std::string prime = Without(line.substr(at, caret - at), ",");
        factors[prime] = std::stol(line.substr(caret + 1, end - caret - 1));
        at = end + 2;
    }
    return factors;
}

// Each search begins behind the previous match, so the texts must follow one another without
// overlap, though other output may stand between them. A missing text ends only this helper; the
// calling test goes on.
void ExpectInOrder(const std::string& answer, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const std::string& text : texts) {
        const auto found = answer.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << text << "\" in\n" << answer;
        at = found + text.size();
    }
}

// 1072497001 is 32749 squared, 32749 being the last prime of the table. A number below it that no
// table prime divides is therefore prime without a further test, and several cases below sit just
// on either side of this bound.
const char* kPrimeTable =
    "Wait, filling the 3512 entry prime table\n\n3511  32719\n3512  32749\nSqr Max P = 1072497001\n\n";

// The answers are compared whole, so the order of the lines matters: the table is filled for the
// first number of a run, and its text is expected in the answer to 1000 alone.
TEST(FactorPiped, WholeAnswers) {
    auto answers = Answers({"1000", "91s40000", "1"});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], std::string("1000\n\nT = 0.00  DT = 0.00 sec.  Get ready\n1000\n= 1000\n") + kPrimeTable +
                              "T = 0.00  DT = 0.00 sec.  Start\n\n1\n2 ^ 3\n5 ^ 3\n\n1000\nCompletely factored\n"
                              "2^3  5^3  \n= 1000\n\nT = 0.00  DT = 0.00 sec.  End of factoring\n");
    // The start divisor 40000 lies past 7 and 13, so division finds nothing and the sieve has to
    // split 91, as 10^2 - 3^2 = (10 - 3)(10 + 3).
    EXPECT_EQ(answers[1],
              "91s40000\n\nT = 0.00  DT = 0.00 sec.  Get ready\n91S40000\n= 91\n"
              "T = 0.00  DT = 0.00 sec.  Start\n\n1\n\nTry the division method some more\n\n"
              "91 is a hard nut to crack\n7 is a big factor of 91\nLarge factor 7 is prime\n7 ^ 1\n"
              "Large factor 13 is prime\n13 ^ 1\n\n91S40000\nCompletely factored\n7^1  13^1  \n= 91\n\n"
              "T = 0.00  DT = 0.00 sec.  End of factoring\n");
    EXPECT_EQ(answers[2],
              "1\n\nT = 0.00  DT = 0.00 sec.  Get ready\n1\n= 1\nT = 0.00  DT = 0.00 sec.  Start\n\n1\n\n"
              "T = 0.00  DT = 0.00 sec.  End of factoring\n");
}

// The factors must equal the parsed factor line exactly, while the texts need only appear in their
// order. With no texts, as for 2p64-1, the factor list alone is compared.
struct Expect {
    std::string line;
    std::map<std::string, long> factors;
    std::vector<std::string> texts;  // in this order
};

TEST(FactorPiped, NumbersOfEveryKind) {
    // Many cases sit at a bound of the engine. 10000019 is below 32749^2 and is reported at once;
    // 1072497011 is 10 above it and needs a primality proof. 32749*32771 pairs the last table
    // prime with the next prime, while both primes of 40009*40013 lie past the table and are left
    // to the continued division.
    const std::vector<Expect> cases = {
        {"210", {{"2", 1}, {"3", 1}, {"5", 1}, {"7", 1}}, {"2 ^ 1\n3 ^ 1\n5 ^ 1\n7 ^ 1\n"}},
        {"2*101", {{"2", 1}, {"101", 1}}, {"2 ^ 1\n101 ^ 1\n"}},
        {"10000019", {{"10000019", 1}}, {"\n1\n100,00019 ^ 1\n"}},
        {"1072497011", {{"1072497011", 1}},
         {"10724,97011 has no small factors\n", "Large factor 10724,97011 is prime\n10724,97011 ^ 1\n"}},
        {"32749*32771", {{"32749", 1}, {"32771", 1}}, {"32749 ^ 1\n32771 ^ 1\n"}},
        {"40009*40013", {{"40009", 1}, {"40013", 1}},
         {"16008,80117 has no small factors\n\nTry the division method some more\n40009 ^ 1\n40013 ^ 1\n"}},
        {"4294967311", {{"4294967311", 1}}, {"Large factor 42949,67311 is prime\n42949,67311 ^ 1\n"}},
        // N - 1 = 2 * 1072497143, a prime above 32749^2, proved one level deeper
        {"2144994287", {{"2144994287", 1}},
         {"10724,97143 has no small factors\n", "Large factor 10724,97143 is prime\n",
          "Large factor 21449,94287 is prime\n21449,94287 ^ 1\n"}},
        // the square of a prime above 2^32
        {"4294967311^2", {{"4294967311", 2}}, {"42949,67311 is a big factor of 18446,74420,25585,70721\n", "42949,67311 ^ 2\n"}},
        {"2p64-1", {{"3", 1}, {"5", 1}, {"17", 1}, {"257", 1}, {"641", 1}, {"65537", 1}, {"6700417", 1}}, {}},
        {"2p100", {{"2", 100}}, {"2 ^ 100\n"}},
        {"1000003*1000033s-40000", {{"1000003", 1}, {"1000033", 1}}, {"10,00003 ^ 1\n10,00033 ^ 1\n"}},
        // 3 lies below the start divisor; 3000009 fails the Fermat test, so
        // it is not taken for a prime: the sieve splits it.
        {"3000009s40000", {{"3", 1}, {"1000003", 1}}, {"3 is a big factor of 30,00009\n3 ^ 1\n10,00003 ^ 1\n"}},
        // above 2^64: trial division of a long number by one-digit divisors
        {"1000003*1000033*1000037*1000039", {{"1000003", 1}, {"1000033", 1}, {"1000037", 1}, {"1000039", 1}},
         {"Try the division method some more\n10,00003 ^ 1\n"}},
    };
    std::vector<std::string> lines;
    for (const Expect& c : cases) lines.push_back(c.line);
    auto answers = Answers(lines);
    ASSERT_EQ(answers.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        const std::string& a = answers[i];
        EXPECT_NE(a.find("\nCompletely factored\n"), std::string::npos) << a;
        EXPECT_EQ(a.find("Error, factors do not check"), std::string::npos) << a;
        EXPECT_EQ(FactorLine(a), cases[i].factors) << a;
        ExpectInOrder(a, cases[i].texts);
    }
}

// T reverses the direction of the search and stays in force for the lines after it. A composite
// candidate is dropped at its first prime factor: 1000 stops at 2^3 with 125 left, 999 at 3^3 with
// 37 left. From an even start the first step is 1, then the steps are 2, so 998 is skipped.
TEST(FactorPiped, FindAPrimeDownAndUp) {
    auto answers = Answers({"-1000", "T", "-1000", "-8"});
    ASSERT_EQ(answers.size(), 5u);
    const std::string& down = answers[0];
    ExpectInOrder(down, {"\n-1\n2 ^ 3\nN is not prime\n", "125 left, not completely factored\n2^3  \n= 1000\n",
                         "N= 999\n", "N is not prime\n", "37 left, not completely factored\n",
                         "N= 997\n", "\n-1\n997 ^ 1\nN is prime\n", "Completely factored\n997^1  \n= 997\n"});
    // The search must stop at the prime it found, so the candidate after 997 may not appear.
    EXPECT_EQ(down.find("N= 995"), std::string::npos);
    const std::string& up = answers[2];
    ExpectInOrder(up, {"N= 1001\n", "N= 1003\n", "N= 1005\n", "N= 1007\n", "N= 1009\n", "\n-1\n1009 ^ 1\nN is prime\n"});
    EXPECT_EQ(up.find("N= 1011"), std::string::npos);
    EXPECT_EQ(up.find("Error, factors do not check"), std::string::npos);
    // From an even candidate the next one up is 1 higher.
    ExpectInOrder(answers[3], {"\n-1\n2 ^ 3\nN is not prime\n", "N= 9\n", "3 ^ 2\nN is not prime\n", "N= 11\n",
                               "\n-1\n11 ^ 1\nN is prime\n"});
}

TEST(FactorPiped, FindAPrimeEndsAtALargePrime) {
    // 2^32 + 15 = 4294967311 is prime; from 4294967317 down the candidates
    // 4294967315 and 4294967313 are composite.
    auto answers = Answers({"-4294967317"});
    ASSERT_EQ(answers.size(), 2u);
    ExpectInOrder(answers[0], {"N= 42949,67315\n", "N= 42949,67313\n", "N= 42949,67311\n",
                               "Large factor 42949,67311 is prime\n42949,67311 ^ 1\n"});
}

TEST(FactorPiped, MethodSwitches) {
    // A switch holds until another replaces it, so M governs answers 1 and 2, S answers 4 and 5,
    // and N answer 7. Moving a line changes what is tested.
    auto answers = Answers({"M", "91s40000", "1000003*1000033", "S", "1000003*1000033",
                            "100000000000000027680000000000001904431", "N", "40009*40013"});
    ASSERT_EQ(answers.size(), 9u);
    // M: no sieve; the start divisor is past 91, so the work ends unfactored.
    EXPECT_EQ(answers[1].find("hard nut"), std::string::npos);
    ExpectInOrder(answers[1], {"\nTry the division method some more\n\n91S40000\n91 left, not completely factored\n\n= 91\n"});
    EXPECT_EQ(answers[1].find("Error"), std::string::npos);
    EXPECT_EQ(FactorLine(answers[2]), (std::map<std::string, long>{{"1000003", 1}, {"1000033", 1}}));
    EXPECT_EQ(answers[2].find("hard nut"), std::string::npos);
    // S: no continued division; the sieve finds the close pair at once.
    EXPECT_EQ(answers[4].find("Try the division method some more"), std::string::npos);
    // 1000003 and 1000033 lie 15 on either side of 1000018, so their product is 1000018^2 - 15^2.
    // 1000018 is also the first whole number above the square root of the product.
    ExpectInOrder(answers[4], {"is a hard nut to crack\n", "10,00003 is a big factor of 100,00360,00099\n"});
    EXPECT_EQ(FactorLine(answers[4]), (std::map<std::string, long>{{"1000003", 1}, {"1000033", 1}}));
    // A 39-digit product of the close primes 10^19 + 1279 and 10^19 + 1489.
    ExpectInOrder(answers[5], {"(39) has no small factors\n\n", "(39) is a hard nut to crack\n",
                               "10000,00000,00000,01279 is a big factor of ",
                               "Large factor 10000,00000,00000,01279 is prime\n10000,00000,00000,01279 ^ 1\n",
                               "Large factor 10000,00000,00000,01489 is prime\n10000,00000,00000,01489 ^ 1\n",
                               "Completely factored\n"});
    EXPECT_EQ(FactorLine(answers[7]), (std::map<std::string, long>{{"40009", 1}, {"40013", 1}}));
}

// Under S, a number 2 more than a multiple of 4 that the table division
// skips is no difference of two squares: the sieve could never end, so the
// work ends at once with the number unfactored.
TEST(FactorPiped, SieveAloneCannotSplitTwoModFour) {
    // 2000006 is 2 * 1000003, and the start divisor 40000 keeps the table division from taking out
    // the 2. Squares leave 0 or 1 when divided by 4, so a difference of two squares never leaves
    // 2.
    auto answers = Answers({"S", "2000006s40000"});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1].find("hard nut"), std::string::npos);
    ExpectInOrder(answers[1], {"\n1\n\n2000006S40000\n20,00006 left, not completely factored\n\n= 20,00006\n"});
    EXPECT_EQ(answers[1].find("Error"), std::string::npos);
}

TEST(FactorPiped, DiagnosticsTraceTheMethods) {
    auto answers = Answers({"D", "40009*40013", "N", "40009*40013"});
    ASSERT_EQ(answers.size(), 5u);
    // The expected lines follow the number through the engine: table division, then a Fermat test
    // to the base 3 that shows it composite, then the continued division, which reports both
    // primes before it exits.
    ExpectInOrder(answers[1],
                  {"T = 0.00  DT = 0.00 sec.  Starting to factor\n", "T = 0.00  DT = 0.00 sec.  Enter FactorN\n",
                   "N= 16008,80117 Start= 2\n", "T = 0.00  DT = 0.00 sec.  Enter SmallFactors\n",
                   "T = 0.00  DT = 0.00 sec.  Exit SmallFactors\n", "16008,80117 has no small factors\n",
                   "T = 0.00  DT = 0.00 sec.  Enter LargeFactor\n", "3 ^ 16008,80116 mod 16008,80117 = ",
                   "Large factor is not prime\n", "T = 0.00  DT = 0.00 sec.  in FactorN loop\n",
                   "T = 0.00  DT = 0.00 sec.  Enter MoreDiv\n", "Report=True NF=1 Po=1 Factor=40009\n",
                   "40009 ^ 1\n", "T = 0.00  DT = 0.00 sec.  Exit ReportFactor\n",
                   "Report=True NF=2 Po=1 Factor=40013\n", "T = 0.00  DT = 0.00 sec.  Exit MoreDiv\n",
                   "T = 0.00  DT = 0.00 sec.  Exit FactorN\n", "Completely factored\n"});
    // N also ends the trace that D began, so the same number is now answered without it.
    EXPECT_EQ(answers[3].find("Enter FactorN"), std::string::npos);
}

// Numbers built from known primes: a few table primes with exponents, some
// between 32749 and 10^7, one or two up to 10^9. Every one must factor
// completely into exactly those primes.
TEST(FactorPiped, RandomProductsOfKnownPrimes) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    // mpz_nextprime gives a prime strictly above its argument. The lower bound itself never comes
    // out, so a draw from 32749 is at least 32771 and lies past the table, and a result may fall
    // slightly beyond hi.
    auto primeNear = [&](std::uint64_t lo, std::uint64_t hi) {
        vtest::Mpz p(static_cast<long>(lo + rng.Below(hi - lo)));
        mpz_nextprime(p, p);
        return p;
    };
    std::vector<std::string> lines;
    std::vector<std::map<std::string, long>> expected;
    for (int c = 0; c < vtest::Cases(24); ++c) {
        std::map<std::string, long> factors;
        // Exponents add up because the same prime can be drawn twice, and the program lists it
        // once with the total.
        auto add = [&](const vtest::Mpz& p, long e) { factors[p.Decimal()] += e; };
        for (int k = rng.Between(0, 4); k > 0; --k) add(primeNear(2, 32700), rng.Between(1, 3));
        for (int k = rng.Between(0, 3); k > 0; --k) add(primeNear(32749, 10000000), 1);
        for (int k = rng.Between(c % 3 == 0 ? 0 : 1, 2); k > 0; --k) add(primeNear(10000000, 1000000000), 1);
        // In every third case all three counts may be 0. Without this prime the line sent to the
        // program would be empty.
        if (factors.empty()) add(primeNear(2, 1000), 1);
        vtest::Mpz value(1L);
        std::string line;
        // The keys are strings, so the primes are typed in text order, "10007" before "3". The
        // comparison of maps below does not depend on that order.
        for (const auto& [p, e] : factors) {
            if (!line.empty()) line += "*";
            line += p;
            if (e > 1) {
                line += '^';
                line += std::to_string(e);
            }
            // GMP confirms each prime separately, so that a mismatch further down cannot come from
            // a wrong expectation.
            EXPECT_NE(mpz_probab_prime_p(vtest::Mpz(p.c_str()), 25), 0) << p;
        }
        lines.push_back(line);
        expected.push_back(factors);
    }
    auto answers = Answers(lines);
    ASSERT_EQ(answers.size(), lines.size() + 1);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_NE(answers[i].find("\nCompletely factored\n"), std::string::npos) << answers[i];
        EXPECT_EQ(answers[i].find("Error, factors do not check"), std::string::npos) << answers[i];
        EXPECT_EQ(FactorLine(answers[i]), expected[i]) << answers[i];
    }
}

}  // namespace
