// The sieve's items sieved elsewhere (distribute.h's SieveItemRunner): a
// runner whose slots sieve the items through SiqsItemText, as a serving
// process does, must leave the factor and the relations taken exactly as
// the sieve alone finds them, whatever the number of slots; a runner that
// fails some items (a process gone) only makes the sieve do them itself;
// the text of an item read back holds the relations the item found.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "factor/modern/distribute.h"
#include "factor/modern/siqs.h"

namespace {

using modern::Nat;

Nat N(const char* decimal) { return *Nat::FromDecimal(decimal); }

// Sieves each item here through the text a serving process would send;
// every `fail_every`-th call fails instead.
class TextRunner final : public modern::SieveItemRunner {
public:
    TextRunner(int slots, int fail_every) : slots_(slots), fail_every_(fail_every) {}
    int Slots() const override { return slots_; }
    bool Run(int slot, const modern::SieveItem& item, std::string& text, const std::atomic<bool>& stop) override {
        EXPECT_GE(slot, 0);
        EXPECT_LT(slot, slots_);
        const long call = calls++;
        if (fail_every_ > 0 && call % fail_every_ == fail_every_ - 1) return false;
        text = modern::SiqsItemText(item, stop);
        ++served;
        return !text.empty();
    }
    std::atomic<long> calls{0}, served{0};

private:
    int slots_, fail_every_;
};

struct Case {
    const char* what;
    const char* n;
};

const Case kCases[] = {
    {"46 digits", "1074215605920016812169633980486524253479911891"},
    {"50 digits", "82322187708008522099338522686736885926881757781241"},
};

TEST(SieveItems, ElsewhereTheSameFactorAndTheSameRelations) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Nat n = N(c.n);
        modern::NoPoll poll;
        modern::SiqsStats alone;
        const std::optional<Nat> want = modern::SiqsFactor(n, 2, poll, 1, &alone);
        ASSERT_TRUE(want.has_value());
        for (int slots : {1, 3}) {
            for (int fail_every : {0, 4}) {
                SCOPED_TRACE(testing::Message() << slots << " slots, failing every " << fail_every);
                TextRunner runner(slots, fail_every);
                modern::SiqsStats stats;
                modern::SiqsRun run;
                run.items = &runner;
                run.stats = &stats;
                const std::optional<Nat> got = modern::SiqsFactor(n, 2, poll, run);
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(*got, *want);
                EXPECT_EQ(stats.full, alone.full);
                EXPECT_EQ(stats.partial, alone.partial);
                EXPECT_EQ(stats.combined, alone.combined);
                EXPECT_EQ(stats.polynomials, alone.polynomials);
                EXPECT_GT(runner.served.load(), 0);
            }
        }
    }
}

TEST(SieveItems, AnItemsTextHasItsAAndEnds) {
    const modern::SieveItem item{N(kCases[1].n), 1, 7, 0};
    std::atomic<bool> stop{false};
    const std::string text = modern::SiqsItemText(item, stop);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("\nA 7 "), std::string::npos) << text.substr(0, 200);
    EXPECT_EQ(text.substr(text.size() - 4), "E 7\n");
    // Not a number the sieve takes: nothing.
    EXPECT_EQ(modern::SiqsItemText(modern::SieveItem{N("1000000"), 1, 0, 0}, stop), "");
}

}  // namespace
