// Test support: the engine's tests start the arithmetic, its shared modulus
// and the prime table once per program, then capture both output slots for
// each test as CaptureTest does, with no key waiting.
#pragma once
#include "arith/arith.h"
#include "factor/primes.h"
#include "tests/support/channel_capture.h"

namespace vtest {

class EngineTest : public CaptureTest {
protected:
    void SetUp() override {
        static bool started = false;
        if (!started) {
            MPStartUp();
            static MPWorkspace workspace;
            workspace.Init(kWorkCapacity);
            FillPrimeTable();
            started = true;
        }
        CaptureTest::SetUp();
        KeyHit = false;
    }
};

}  // namespace vtest
