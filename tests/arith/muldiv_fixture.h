// Shared set-up of the tests of the product, the divisions, the powers and the
// square root: the unit started, both channels captured, the scripted
// keyboard in place, the shared modulus created and zero.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "arith/arith.h"
#include "arith/kernels/simd.h"
#include "platform/channel.h"
#include "platform/keyboard.h"
#include "tests/support/gmp_convert.h"

namespace kernels {
// Shapes by name in the test output.
inline void PrintTo(KernelShape shape, std::ostream* out) { *out << ShapeName(shape); }
}  // namespace kernels

namespace vtest {

class ArithTest : public ::testing::Test {
protected:
    void SetUp() override {
        shapeAtStart_ = kernels::ShapeInUse();
        MPStartUp();
        platform::UseScriptedKeyboard();
        OutChannels[0] = &screen;
        OutChannels[1] = &echo;
        OutLast = 0;
        if (MPModulus == nullptr) {
            static MPWorkspace workspace;
            workspace.Init(kWorkCapacity);
        }
        MPModulus->SetZero();
    }
    void TearDown() override {
        MPModulus->SetZero();
        OutChannels[0] = &platform::Screen();
        OutChannels[1] = nullptr;
        OutLast = 0;
        kernels::UseShape(shapeAtStart_);
    }
    // Both channels on, as with the echo file open.
    void EchoOn() { OutLast = 1; }

    static void Set(MPInt& x, const std::string& decimal) { vtest::Set(x, decimal); }
    static std::string Dec(const MPInt& x) { return vtest::Dec(x); }

    platform::StringChannel screen{true};
    platform::StringChannel echo;

private:
    kernels::KernelShape shapeAtStart_ = kernels::KernelShape::Plain;
};

// The random differential tests run on every shape of the kernels with the
// same seed; a shape the processor cannot run is skipped. Unless
// VEXOLAN_SEED is given, the seed is drawn from the test's name without its
// shape and from the day, so that every shape of a test sees the same cases
// even though each runs in a process of its own (the Random prints it, and
// VEXOLAN_SEED replays it).
class KernelPathTest : public ArithTest, public ::testing::WithParamInterface<kernels::KernelShape> {
protected:
    void SetUp() override {
        ArithTest::SetUp();
        if (std::getenv("VEXOLAN_SEED") == nullptr) {
            setenv("VEXOLAN_SEED", std::to_string(SharedSeed()).c_str(), 1);
            seedSet_ = true;
        }
        if (!kernels::UseShape(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << kernels::ShapeName(GetParam()) << " kernels";
    }
    void TearDown() override {
        if (seedSet_) unsetenv("VEXOLAN_SEED");
        ArithTest::TearDown();
    }

private:
    static std::uint64_t SharedSeed() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        name = name.substr(0, name.rfind('/'));
        const auto days = std::chrono::duration_cast<std::chrono::hours>(
                              std::chrono::system_clock::now().time_since_epoch()).count() / 24;
        return std::hash<std::string>{}(name) ^ (static_cast<std::uint64_t>(days) * 0x9E3779B97F4A7C15ull);
    }
    bool seedSet_ = false;
};

inline const auto kAllShapes = ::testing::Values(kernels::KernelShape::Plain, kernels::KernelShape::Avx2,
                                                 kernels::KernelShape::Fma128, kernels::KernelShape::Fma256,
                                                 kernels::KernelShape::Ifma512,
                                                 kernels::KernelShape::Ifma512Emulated);

inline std::string KernelPathName(const ::testing::TestParamInfo<kernels::KernelShape>& info) {
    return kernels::ShapeName(info.param);
}

// B^count as a GMP number (B = 10^7).
inline Mpz PowerOfBase(int count) {
    Mpz p;
    mpz_ui_pow_ui(p, kBase, static_cast<unsigned long>(count));
    return p;
}

// True when text is exactly one progress line: the label, a whole number
// and " Percent done".
inline bool IsProgressLine(const std::string& text, const std::string& label) {
    const std::string tail = " Percent done\n";
    if (text.size() <= label.size() + tail.size()) return false;
    if (text.compare(0, label.size(), label) != 0) return false;
    if (text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
    for (std::size_t i = label.size(); i < text.size() - tail.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The number of base-10^7 digits of |v| (1 for zero).
inline int DigitCount(mpz_srcptr v) { return static_cast<int>(DigitsOf(v).size()); }

}  // namespace vtest
