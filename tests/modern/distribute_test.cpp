// ECM's curves in blocks (distribute.h).
//
// The answer must not depend on who runs which block, in which order, or how
// often: the local runner at several block sizes, and a runner that takes the
// blocks in a shuffled order and runs some of them twice (as a re-issue after
// a silent process does), must give the factor, curve, stage and sigma that
// Ecm gives on its own pool. A block's own winner is checked against every
// one of its curves run alone; a stop from the poll comes back as stopped.
// The curves reported through on_curve (the lines of -v) are the same
// whoever ran the blocks: each curve once, with its sigma and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <tuple>
#include <vector>

#include "factor/modern/distribute.h"
#include "factor/modern/ecm.h"

namespace {

using modern::Nat;

Nat N(const char* decimal) { return *Nat::FromDecimal(decimal); }

// p15 * p29: with seed 78 the factor falls to a curve past the first of the
// step, with curves on both sides of it in its batch.
Nat Fifteen() { return N("123456789012419") * N("12345678901234567890123456869"); }

// Runs the blocks in a shuffled order, some of them twice; reports each
// block once, as a real runner must.
class ShufflingRunner final : public modern::CurveBlockRunner {
public:
    ShufflingRunner(std::uint64_t per_block, unsigned seed) : pool_(3), per_block_(per_block), random_(seed) {}
    std::uint64_t CurvesPerBlock() const override { return per_block_; }
    bool Run(const std::vector<modern::CurveBlock>& blocks,
             const std::function<std::uint64_t(std::uint64_t, const modern::CurveBlockResult&)>& done,
             modern::Poll& poll) override {
        std::vector<std::uint64_t> order;
        for (std::uint64_t i = 0; i < blocks.size(); ++i) {
            order.push_back(i);
            if (i % 3 == 1) order.push_back(i);   // re-issued
        }
        std::shuffle(order.begin(), order.end(), random_);
        std::vector<bool> reported(blocks.size(), false);
        std::uint64_t bound = blocks.size();
        for (std::uint64_t i : order) {
            if (i >= bound) continue;
            const modern::CurveBlockResult r = modern::RunCurveBlock(blocks[i], pool_, [&] { return poll.Check(); });
            if (!r.complete) return false;
            ++runs;
            if (reported[i]) continue;
            reported[i] = true;
            bound = std::min(bound, done(i, r));
        }
        return true;
    }
    int runs = 0;

private:
    modern::ThreadPool pool_;
    std::uint64_t per_block_;
    std::mt19937 random_;
};

void ExpectSameAnswer(const modern::EcmResult& want, const modern::EcmResult& got) {
    ASSERT_EQ(want.factor.has_value(), got.factor.has_value());
    if (want.factor) {
        EXPECT_EQ(*want.factor, *got.factor);
    }
    EXPECT_EQ(want.curve, got.curve);
    EXPECT_EQ(want.b1, got.b1);
    EXPECT_EQ(want.b2, got.b2);
    EXPECT_EQ(want.stage, got.stage);
    EXPECT_EQ(want.sigma, got.sigma);
    EXPECT_FALSE(got.stopped);
}

struct Case {
    const char* what;
    Nat n;
    int max_digits;
    std::uint64_t seed;
};

std::vector<Case> Cases() {
    return {
        {"p15 * p29", Fifteen(), 20, 78},
        {"2^128+1", N("340282366920938463463374607431768211457"), 25, 2026},
        {"p20 * p40", N("31415926535897932429") * N("2718281828459045235360287471352662497897"), 25, 2026},
    };
}

TEST(CurveBlocks, LocalRunnerAtEveryBlockSizeGivesEcmsAnswer) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        modern::NoPoll poll;
        const modern::EcmResult want = modern::Ecm(c.n, modern::EcmSchedule(c.max_digits), 4, poll, c.seed);
        ASSERT_TRUE(want.factor.has_value());
        for (std::uint64_t per_block : {1, 8, 24, 64, 1000}) {
            SCOPED_TRACE(testing::Message() << per_block << " curves per block");
            modern::LocalCurveBlockRunner runner(4, per_block);
            modern::EcmOptions options;
            options.runner = &runner;
            ExpectSameAnswer(want, modern::Ecm(c.n, modern::EcmSchedule(c.max_digits), 4, poll, c.seed, options));
        }
    }
}

TEST(CurveBlocks, ShuffledAndRepeatedBlocksGiveTheSameAnswer) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        modern::NoPoll poll;
        const modern::EcmResult want = modern::Ecm(c.n, modern::EcmSchedule(c.max_digits), 4, poll, c.seed);
#ifdef VEXOLAN_SANITIZED
        const unsigned shuffles[] = {1u};   // the sanitizers' build is slower
#else
        const unsigned shuffles[] = {1u, 2u, 3u};
#endif
        for (unsigned shuffle : shuffles) {
            SCOPED_TRACE(testing::Message() << "shuffle " << shuffle);
            ShufflingRunner runner(8, shuffle);
            modern::EcmOptions options;
            options.runner = &runner;
            ExpectSameAnswer(want, modern::Ecm(c.n, modern::EcmSchedule(c.max_digits), 4, poll, c.seed, options));
            EXPECT_GT(runner.runs, 0);
        }
    }
}

// The curves on_curve hears, in the order of their numbers: (curve, sigma,
// B1, B2, found stage).
using Heard = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, int>>;

Heard CurvesHeard(const Nat& n, const modern::EcmPlan& plan, modern::CurveBlockRunner* runner) {
    Heard heard;
    modern::EcmOptions options;
    options.runner = runner;
    options.on_curve = [&](const modern::EcmCurveReport& r) {
        EXPECT_GE(r.stage1_seconds, 0.0);
        heard.emplace_back(r.curve, r.sigma, r.b1, r.b2, r.found_stage);
    };
    modern::NoPoll poll;
    modern::Ecm(n, plan, 3, poll, 7, options);
    std::sort(heard.begin(), heard.end());
    return heard;
}

TEST(CurveBlocks, EveryRunnerReportsTheCurvesEcmReports) {
    // Nothing to find: every curve runs (stage 2 too), so every one is heard.
    const Nat n = N("2718281828459045235360287471352662497897") *
                  N("31415926535897932384626433832795028841971693993811");
    const modern::EcmPlan plan{{{0, 2000, 100000, 20}}};
    const Heard want = CurvesHeard(n, plan, nullptr);
    ASSERT_EQ(want.size(), 20u);
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(std::get<0>(want[i]), i + 1);
        EXPECT_EQ(std::get<1>(want[i]), modern::EcmSigma(7, 2000, i));
    }
    modern::LocalCurveBlockRunner local(2, 8);
    EXPECT_EQ(CurvesHeard(n, plan, &local), want);
    ShufflingRunner shuffled(8, 5);   // blocks run twice are heard once
    EXPECT_EQ(CurvesHeard(n, plan, &shuffled), want);
    // A success: the curves up to the winner's block are heard, the winner
    // with its stage, as on the pool.
    const Nat small = N("999999937") * N("12345678901234567890123456869");
    const modern::EcmPlan finding{{{0, 2000, 2000, 24}}};
    const Heard found = CurvesHeard(small, finding, &local);
    ASSERT_FALSE(found.empty());
    EXPECT_NE(std::find_if(found.begin(), found.end(), [](const auto& h) { return std::get<4>(h) >= 0; }),
              found.end());
}

TEST(CurveBlocks, ABlocksWinnerIsItsLowestSuccessfulCurve) {
    // A 9-digit factor: many curves of a B1=2000 step succeed.
    const Nat n = N("999999937") * N("12345678901234567890123456869");
    modern::ThreadPool pool(3);
    for (std::uint64_t first : {0, 8, 40}) {
        const modern::CurveBlock block{n, 5, 2000, 2000, first, 24, modern::EcmPath::Auto};
        const modern::CurveBlockResult r = modern::RunCurveBlock(block, pool, [] { return false; });
        EXPECT_TRUE(r.complete);
        std::uint64_t lowest = first + 24;
        for (std::uint64_t i = first; i < first + 24 && lowest == first + 24; ++i)
            if (modern::EcmCurve(n, modern::EcmSigma(5, 2000, i), 2000, 2000).factor) lowest = i;
        ASSERT_LT(lowest, first + 24) << "no curve of the block succeeds: pick another block";
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.curve, lowest);
        EXPECT_EQ(r.factor, *modern::EcmCurve(n, modern::EcmSigma(5, 2000, lowest), 2000, 2000).factor);
        EXPECT_GE(r.curves_done, lowest - first + 1);
    }
}

TEST(CurveBlocks, StopFromThePollComesBackStopped) {
    // A 40-digit prime times a 50-digit prime: nothing for ECM to 25 digits.
    const Nat n = N("2718281828459045235360287471352662497897") *
                  N("31415926535897932384626433832795028841971693993811");
    modern::LocalCurveBlockRunner runner(2, 16);
    modern::EcmOptions options;
    options.runner = &runner;
    modern::CountdownPoll poll(20);
    const modern::EcmResult r = modern::Ecm(n, modern::EcmSchedule(25), 2, poll, 1, options);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.factor.has_value());
    // An empty or trivial block is complete at once.
    modern::ThreadPool pool(1);
    EXPECT_TRUE(modern::RunCurveBlock(modern::CurveBlock{n, 1, 2000, 2000, 0, 0}, pool, [] { return true; }).complete);
}

}  // namespace
