// The choice of the kernel shape: VEXOLAN_NO_SIMD, the shapes a test may ask
// for, and the built program giving the same answers with the vector shapes
// switched off as with the shape the processor prefers.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>

#include "arith/kernels/simd.h"
#include "platform/cpu.h"
#include "tests/support/run_program.h"

namespace {

using kernels::KernelShape;

TEST(KernelShapeChoice, NoSimdValueSwitchesEveryVectorShapeOff) {
    struct Case {
        const char* value;
        bool plain;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"off", true}};
    const KernelShape preferred = kernels::PreferredShape();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        EXPECT_EQ(kernels::ShapeForNoSimd(c.value), c.plain ? KernelShape::Plain : preferred);
    }
}

TEST(KernelShapeChoice, PreferredShapeFollowsTheProcessor) {
    const KernelShape preferred = kernels::PreferredShape();
    if (!platform::HasAvx2()) {
        EXPECT_EQ(preferred, KernelShape::Plain);
    } else if (!platform::HasFma()) {
        EXPECT_EQ(preferred, KernelShape::Avx2);
    } else {
        // Timed among the FMA shapes, and IFMA where the processor has it;
        // never the emulation.
        const bool ifma = platform::HasAvx512Ifma() && preferred == KernelShape::Ifma512;
        EXPECT_TRUE(preferred == KernelShape::Fma128 || preferred == KernelShape::Fma256 || ifma)
            << kernels::ShapeName(preferred);
        EXPECT_EQ(kernels::PreferredShape(), preferred) << "measured once, the same answer after";
        std::printf("[  NOTE    ] preferred shape here: %s\n", kernels::ShapeName(preferred));
    }
}

TEST(KernelShapeChoice, AShapeTheProcessorLacksIsRefusedAndChangesNothing) {
    const KernelShape before = kernels::ShapeInUse();
    ASSERT_TRUE(kernels::UseShape(KernelShape::Plain));
    EXPECT_FALSE(kernels::SimdInUse());
    EXPECT_FALSE(kernels::FmaInUse());
    const bool fma = platform::HasAvx2() && platform::HasFma();
    EXPECT_EQ(kernels::UseShape(KernelShape::Fma256), fma);
    EXPECT_EQ(kernels::ShapeInUse(), fma ? KernelShape::Fma256 : KernelShape::Plain);
    EXPECT_EQ(kernels::FmaInUse(), fma);
    // The IFMA shape needs the instruction; its emulated form only what the FMA shapes need.
    const bool ifma = fma && platform::HasAvx512Ifma();
    EXPECT_EQ(kernels::UseShape(KernelShape::Ifma512), ifma);
    EXPECT_EQ(kernels::IfmaInUse(), ifma);
    EXPECT_EQ(kernels::UseShape(KernelShape::Ifma512Emulated), fma);
    EXPECT_EQ(kernels::IfmaInUse(), fma);
    kernels::UseShape(before);
}

// Long products and long divisions (short and long divisors) through the
// evaluator, whose exact quotients then factor at once: the whole transcript
// is the same whether the program runs its preferred shape or the plain one.
TEST(KernelShapeChoice, ProgramAnswersTheSameWithoutVectorShapes) {
    const std::string input =
        "(7p400+12345)*3p60/(7p400+12345)\n"
        "(9r700)*2p40/(9r700)\n"
        "(9r700)*(1234567890123456789)/(1234567890123456789)/(9r699)\n"
        "((7p1200+1)*(11p1100+3)*5p20)/((7p1200+1)*(11p1100+3))\n"
        "q\n";
    testsupport::RunOptions plain;
    plain.environment = {"VEXOLAN_NO_SIMD=1"};
    const auto usual = testsupport::RunProgram(input);
    const auto withoutSimd = testsupport::RunProgram(input, plain);
    ASSERT_TRUE(usual.exited && withoutSimd.exited);
    EXPECT_EQ(testsupport::MaskVarying(withoutSimd.out), testsupport::MaskVarying(usual.out));
    EXPECT_NE(usual.out.find("= "), std::string::npos);
}

}  // namespace
