// Memory the system refuses. The classic arithmetic takes a number's digits
// from its budget and, short of budget, makes the number with two slots and
// stops the computation; only when the system refuses even those does it
// end: the program (the prompt, the command line) stops with a line of its
// own, the library -- inside a program of someone else -- returns an error
// and goes on. The fixture makes the system refuse from the k-th block on
// (platform::HeapRefuseAfter), and the library's calls are swept over every
// k until one gets through: each refusal on the way, wherever it falls in
// the evaluation, the table division, the classic methods or the making of
// the call's numbers, must come back as VEXOLAN_E_MEMORY, and the next call
// must give the right answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "arith/arith.h"
#include "lib/vexolan.h"
#include "platform/channel.h"
#include "platform/heap.h"

namespace {

// The system refuses nothing again when a test ends, however it ends.
class RefusalFixture : public ::testing::Test {
protected:
    void TearDown() override {
        platform::HeapRefuseAfter(-1);
        platform::HeapSetBudget(platform::kHeapBudget);
        MPStopOnRefusedMemory(true);
        MPAborted = false;
    }
};

class ErrorChannel final : public platform::Channel {
public:
    void Write(std::string_view text) override {
        if (::write(STDERR_FILENO, text.data(), text.size()) < 0) return;
    }
};

using ClassicMemory = RefusalFixture;

TEST_F(ClassicMemory, TheProgramStopsWithItsLine) {
    EXPECT_EXIT(
        {
            ErrorChannel channel;
            OutChannels[0] = &channel;
            OutChannels[1] = nullptr;
            platform::HeapRefuseAfter(0);
            MPInt refused(100);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "Out of memory: the system refused 8 bytes, stopping");
}

TEST_F(ClassicMemory, AHostThatGoesOnGetsTheException) {
    platform::StringChannel lines;
    platform::Channel* before = OutChannels[0];
    OutChannels[0] = &lines;
    MPStopOnRefusedMemory(false);
    platform::HeapRefuseAfter(0);
    try {
        MPInt refused(100);
        ADD_FAILURE() << "no exception";
    } catch (const MPMemoryRefused& error) {
        EXPECT_EQ(error.Bytes(), 8u);
        EXPECT_STREQ(error.what(), "out of memory: the system refused 8 bytes");
    }
    EXPECT_TRUE(MPAborted);
    platform::HeapRefuseAfter(-1);
    // A number whose creation threw owns nothing; the next one is whole.
    MPInt granted(100);
    granted.SetSmall(12345);
    EXPECT_TRUE(granted.EqualsSmall(12345));
    OutChannels[0] = before;
    EXPECT_EQ(lines.Text().find("stopping"), std::string::npos) << lines.Text();
}

using LibraryMemory = RefusalFixture;

struct SweepCase {
    const char* name;
    vexolan_methods methods;
    const char* input;
    vexolan_form form;
    const char* factors;  // "p^e p^e ..." of the answer
};

std::string FactorsOf(const vexolan_result* result) {
    std::string text;
    for (std::size_t i = 0; i < vexolan_result_count(result); ++i) {
        const vexolan_part* part = vexolan_result_part(result, i);
        if (!text.empty()) text += ' ';
        text += std::string(part->value) + "^" + std::to_string(part->exponent);
    }
    return text;
}

const SweepCase kSweepCases[] = {
    {"ModernExpression", VEXOLAN_MODERN, "2^5*3*(2p61-1)*1000003", VEXOLAN_EXPRESSION,
     "2^5 3^1 1000003^1 2305843009213693951^1"},
    {"ModernDecimal", VEXOLAN_MODERN, "147573952589676412927", VEXOLAN_DECIMAL, "193707721^1 761838257287^1"},
    {"Classic", VEXOLAN_CLASSIC, "1000003*1000033*12", VEXOLAN_EXPRESSION, "2^2 3^1 1000003^1 1000033^1"},
};

// A shortage of memory of growing size: Impose(step) sets it for one call
// (step 0 the harshest), Lift() takes it away; the message a call it stops
// must begin with.
struct Shortage {
    std::function<void(int step)> impose;
    std::function<void()> lift;
    std::string message;
};

// Runs the case once with all the memory wanted (the arithmetic is started
// and the answer known), then under the shortage step by step until a call
// gets through: every call it stops is VEXOLAN_E_MEMORY with the message
// and no result, and the next call, the memory back, is whole.
void Sweep(const SweepCase& c, const Shortage& shortage, int steps) {
    SCOPED_TRACE(c.name);
    vexolan_options options;
    vexolan_options_init(&options);
    options.methods = c.methods;
    options.threads = 1;
    vexolan_job* job = nullptr;
    ASSERT_EQ(vexolan_job_create(&options, &job), VEXOLAN_OK);
    vexolan_result* result = nullptr;
    ASSERT_EQ(vexolan_factor(job, c.input, c.form, &result), VEXOLAN_OK) << vexolan_job_message(job);
    EXPECT_EQ(FactorsOf(result), c.factors);
    vexolan_result_free(result);
    int stopped = 0;
    bool through = false;
    for (int step = 0; step < steps && !through; ++step) {
        shortage.impose(step);
        const vexolan_status status = vexolan_factor(job, c.input, c.form, &result);
        shortage.lift();
        if (status == VEXOLAN_OK) {
            through = true;
            EXPECT_EQ(FactorsOf(result), c.factors) << "through at step " << step;
            vexolan_result_free(result);
            break;
        }
        ++stopped;
        ASSERT_EQ(status, VEXOLAN_E_MEMORY) << "step " << step << ": " << vexolan_job_message(job);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(std::string(vexolan_job_message(job)).rfind(shortage.message, 0), 0u) << vexolan_job_message(job);
        ASSERT_EQ(vexolan_factor(job, c.input, c.form, &result), VEXOLAN_OK) << vexolan_job_message(job);
        EXPECT_EQ(FactorsOf(result), c.factors) << "after a stop at step " << step;
        vexolan_result_free(result);
    }
    EXPECT_TRUE(through);
    EXPECT_GT(stopped, 0);
    std::printf("%s: %d calls stopped before one got through\n", c.name, stopped);
    vexolan_job_destroy(job);
}

// The system refuses every block from the k-th on, for k = 0, 1, 2, ...
TEST_F(LibraryMemory, EveryRefusalIsAnErrorAndTheNextCallIsWhole) {
    const Shortage refusal{[](int step) { platform::HeapRefuseAfter(step); },
                           [] { platform::HeapRefuseAfter(-1); },
                           "out of memory: the system refused 8 bytes"};
    for (const SweepCase& c : kSweepCases) Sweep(c, refusal, 5000);
}

// Short of the arithmetic's budget (the system still gives memory) the
// classic numbers are made with two slots and the computation told to
// stop: the library says so as an error of memory with the arithmetic's
// line -- before, the evaluation's shortage came back as a syntax error
// ("MemAvail = ...") and the pipeline's as a cancel. The budget grows from
// what is in use by 1 KiB a step.
TEST_F(LibraryMemory, AShortBudgetIsAnErrorOfMemory) {
    const Shortage budget{[](int step) {
                              const std::int64_t inUse = platform::kHeapBudget - platform::HeapFree();
                              platform::HeapSetBudget(inUse + 1024 * static_cast<std::int64_t>(step));
                          },
                          [] { platform::HeapSetBudget(platform::kHeapBudget); },
                          "out of memory: the arithmetic's budget ran out (MemAvail = "};
    for (const SweepCase& c : kSweepCases) Sweep(c, budget, 4096);
}

}  // namespace
