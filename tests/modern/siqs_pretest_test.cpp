// The ECM run before the sieve: its plan by expected time at the sizes the
// sieve takes, and its two estimates.
#include <gtest/gtest.h>

#include <cmath>

#include "factor/modern/ecm.h"
#include "factor/modern/ecm_params.h"
#include "factor/modern/siqs_pretest.h"

namespace {

double PlanSeconds(const modern::EcmPlan& plan, int digits) {
    double seconds = 0;
    for (const modern::EcmStep& step : plan.steps)
        seconds += static_cast<double>(step.curves) * modern::EcmCurveSecondsEstimate(digits, step.b1, step.b2);
    return seconds;
}

TEST(SiqsPretest, SieveEstimateFollowsTheMeasuredTimes) {
    const struct {
        double digits, seconds;
    } measured[] = {{40, 0.03}, {50, 0.16}, {60, 1.2}, {70, 8.7}, {80, 60}};
    for (const auto& m : measured) EXPECT_NEAR(modern::SiqsSecondsEstimate(m.digits), m.seconds, m.seconds * 1e-9);
    double last = 0;
    for (double d = 10; d <= 110; d += 0.5) {
        const double t = modern::SiqsSecondsEstimate(d);
        EXPECT_GE(t, last) << d << " digits";
        last = t;
    }
    // Between two rows by the same growth: halfway from 60 to 70 digits is
    // the geometric mean.
    EXPECT_NEAR(modern::SiqsSecondsEstimate(65), std::sqrt(1.2 * 8.7), 1e-9);
}

TEST(SiqsPretest, CurveEstimateGrowsWithTheBoundsAndTheSize) {
    EXPECT_LT(modern::EcmCurveSecondsEstimate(60, 2000, 320000), modern::EcmCurveSecondsEstimate(60, 11000, 2000000));
    EXPECT_LT(modern::EcmCurveSecondsEstimate(50, 11000, 2000000), modern::EcmCurveSecondsEstimate(90, 11000, 2000000));
    // Measured: 64 curves of B1 = 50000 at 60 digits take about 0.3 s.
    const double b50k = modern::EcmCurveSecondsEstimate(60, 50000, modern::EcmDefaultB2(50000));
    EXPECT_GT(b50k, 0.002);
    EXPECT_LT(b50k, 0.01);
}

TEST(SiqsPretest, TooSmallForAnyCurve) {
    for (int digits : {1, 10, 20, 21}) EXPECT_TRUE(modern::EcmPlanBeforeSiqs(digits).steps.empty()) << digits;
}

// At every size: the cheap 15-digit step first and the B1 rising from it,
// whole batches of eight, the depth growing with the size, and a cost that
// stays a small share of the sieve's (the curves pay only against a factor
// that may not be there).
TEST(SiqsPretest, CheapStepFirstAndDeeperWithTheSize) {
    int last_depth = 0;
    for (int digits = 30; digits <= 100; digits += 2) {
        SCOPED_TRACE(testing::Message() << digits << " digits");
        const modern::EcmPlan plan = modern::EcmPlanBeforeSiqs(digits);
        ASSERT_FALSE(plan.steps.empty());
        EXPECT_EQ(plan.steps.front().b1, 2000u);
        EXPECT_EQ(plan.steps.front().digits, 15);
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            const modern::EcmStep& step = plan.steps[i];
            EXPECT_GT(step.curves, 0u);
            EXPECT_EQ(step.curves % 8, 0u);
            EXPECT_EQ(step.b2, modern::EcmDefaultB2(step.b1));
            if (i > 0) {
                EXPECT_GT(step.b1, plan.steps[i - 1].b1);
            }
        }
        EXPECT_GE(plan.steps.back().digits, last_depth);
        last_depth = plan.steps.back().digits;
        const double share = PlanSeconds(plan, digits) / modern::SiqsSecondsEstimate(digits);
        EXPECT_GT(share, 0.0);
        // (Below 40 digits one batch of eight is already a fifth of the
        // sieve's time and is taken only where it pays.)
        if (digits >= 40) {
            EXPECT_LT(share, 0.15);
        }
    }
    EXPECT_GE(last_depth, 35) << "at 100 digits the curves go beyond 30-digit factors";
}

// The case that fell to the sieve: at 78 digits a 19-digit factor must get
// more than the expected count for a 20-digit one (72 curves of B1 = 11000
// missed 2^61 - 1 with a fixed seed).
TEST(SiqsPretest, A19DigitFactorIsSoughtPastItsExpectedCurves) {
    const modern::EcmPlan plan = modern::EcmPlanBeforeSiqs(78);
    double miss = 1;
    for (const modern::EcmStep& step : plan.steps)
        miss *= std::pow(1 - modern::EcmCurveProbability(19, step.b1, step.b2), static_cast<double>(step.curves));
    EXPECT_LT(miss, 0.01);
}

}  // namespace
