// The estimates behind the ECM schedule: Dickman's rho against its known
// values, a curve's success probability against GMP-ECM's own figures for
// the same family and bounds, and the default B2 against the work model it
// balances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "factor/modern/ecm_params.h"

namespace {

TEST(EcmParams, DickmanRhoMatchesKnownValues) {
    struct Case {
        double u, rho;
    };
    // rho(2) = 1 - ln 2; the others from the literature's tables.
    const Case cases[] = {{0.5, 1.0},         {1.0, 1.0},           {1.5, 1 - std::log(1.5)}, {2.0, 1 - std::log(2.0)},
                          {3.0, 0.0486083882}, {4.0, 0.00491092564}, {5.0, 3.5472470e-4},     {6.0, 1.9649696e-5},
                          {8.0, 3.2320693e-8}, {10.0, 2.7707305e-11}};
    for (const Case& c : cases) EXPECT_NEAR(modern::DickmanRho(c.u) / c.rho, 1.0, 1e-3) << "u = " << c.u;
    EXPECT_EQ(modern::DickmanRho(100), 0.0);
}

TEST(EcmParams, ProbabilityIsNearGmpEcmsForTheSameFamily) {
    // `ecm -v -param 0 -power 1 -c 1 1e6` (Suyama's curves, plain stage 2 to
    // its default B2 = 1045563762): expected curves for 35, 40 and 45 digits.
    struct Case {
        int digits;
        double curves;
    };
    for (const Case& c : {Case{35, 986}, Case{40, 9428}, Case{45, 107214}}) {
        const double ours = 1 / modern::EcmCurveProbability(c.digits, 1000000, 1045563762);
        EXPECT_NEAR(ours / c.curves, 1.0, 0.15) << c.digits << " digits: " << ours;
    }
}

TEST(EcmParams, ProbabilityGrowsWithTheBoundsAndFallsWithTheSize) {
    const double base = modern::EcmCurveProbability(30, 250000, 25000000);
    EXPECT_GT(modern::EcmCurveProbability(30, 250000, 250000000), base);
    EXPECT_GT(modern::EcmCurveProbability(30, 1000000, 25000000), base);
    EXPECT_LT(modern::EcmCurveProbability(35, 250000, 25000000), base);
    EXPECT_GT(base, modern::EcmCurveProbability(30, 250000, 250000)) << "stage 2 adds";
    EXPECT_EQ(modern::EcmCurveProbability(3, 2000, 200000), 1.0);
}

TEST(EcmParams, DefaultB2BalancesTheStages) {
    for (std::uint64_t b1 : {2000ull, 50000ull, 1000000ull, 3000000ull, 43000000ull}) {
        const std::uint64_t b2 = modern::EcmDefaultB2(b1);
        SCOPED_TRACE(testing::Message() << "B1 " << b1 << ", B2 " << b2);
        EXPECT_GT(b2, 100 * b1);
        const double stage2 = modern::EcmCurveWork(b1, b2) - modern::EcmStage1Work(b1);
        EXPECT_NEAR(stage2 / modern::EcmStage1Work(b1), 1.0, 0.1);
    }
}

TEST(EcmParams, ExpectationsNameEverySizeFrom25To60Digits) {
    const std::string text = modern::EcmExpectations(1000000, modern::EcmDefaultB2(1000000), 0.5);
    for (int digits = 25; digits <= 60; digits += 5)
        EXPECT_NE(text.find(std::to_string(digits) + " digits"), std::string::npos) << digits;
    EXPECT_NE(text.find("Expected curves"), std::string::npos);
    EXPECT_NE(text.find("Expected time"), std::string::npos);
}

}  // namespace
