// Work of the modern methods that may run somewhere else: the seam between
// the methods and whatever spreads their work (other processes, other
// machines). The methods know only this interface; how the work travels is
// the implementation's business, above the engine.
//
// ECM. The curves of one step of the schedule are numbered 0, 1, ..., and
// curve i's sigma depends on the seed, B1 and i alone (EcmSigma). The caller
// cuts a step into blocks of consecutive curves, each fully described by a
// CurveBlock (the number, the seed, the bounds, the range of curve numbers),
// and hands them to a CurveBlockRunner, which may run them in any order, on
// any process, more than once (a block re-issued after its first runner went
// silent gives the same result the second time). Each block's result names
// the lowest successful curve within it. The caller keeps the lowest over
// the blocks and, once a block has succeeded, needs no block above it: the
// `done` callback returns that bound, and the runner stops handing out (and
// may abandon) the blocks at or above it. So the answer is always the
// lowest-numbered successful curve of the step, whoever ran what.
//
// The local runner runs the blocks one after another on this process's own
// pool of threads; it is what tests compare the other runners with.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <functional>
#include <vector>

#include "factor/modern/ecm.h"
#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"
#include "factor/modern/threadpool.h"

namespace modern {

// Curves first .. first + count - 1 of a step with these bounds on n.
struct CurveBlock {
    Nat n;
    std::uint64_t seed = 1;
    std::uint64_t b1 = 0;
    std::uint64_t b2 = 0;      // B1 or less: stage 1 only
    std::uint64_t first = 0;   // 0-based within the step
    std::uint64_t count = 0;
    EcmPath path = EcmPath::Auto;
};

struct CurveBlockResult {
    bool complete = false;        // every curve of the block below `curve` ran to its end
    std::uint64_t curves_done = 0;
    bool found = false;
    std::uint64_t curve = 0;      // 0-based within the step: the block's lowest successful curve
    int stage = 0;
    Nat factor;
    // Every curve of the block that ran to its end, in the order of their
    // numbers (curve: 1-based within the step, as Ecm's on_curve has it), so
    // that the caller reports the same lines whoever ran the block.
    std::vector<EcmCurveReport> curve_reports;
};

// Runs the block here on the pool's threads. tick is called on the calling
// thread every few milliseconds; true abandons the block (complete false).
CurveBlockResult RunCurveBlock(const CurveBlock& block, ThreadPool& pool, const std::function<bool()>& tick);

class CurveBlockRunner {
public:
    virtual ~CurveBlockRunner() = default;

    // How many curves a block should hold: enough to keep one runner's
    // threads busy for a while. The partition never changes the answer.
    virtual std::uint64_t CurvesPerBlock() const = 0;

    // Runs blocks[0 .. blocks.size()) and calls done(index, result) on the
    // calling thread once per block that completed (a block run twice is
    // reported once). done returns the bound: no block at or above it is
    // needed any more. poll.Check() is called every few milliseconds on the
    // calling thread; true stops everything and Run returns false. Otherwise
    // Run returns true once every block below the final bound is done.
    virtual bool Run(const std::vector<CurveBlock>& blocks,
                     const std::function<std::uint64_t(std::uint64_t, const CurveBlockResult&)>& done,
                     Poll& poll) = 0;
};

// The quadratic sieve. Its work items (one A value and its polynomials
// each, siqs.h) are numbered, and item i depends on n, the seed and i alone,
// so any process can sieve it (SiqsItemText) and send back its relations as
// text; the sieve takes the items' relations in increasing order whoever
// sieved them, up to the same count, so the relations used and the factor
// do not depend on who did what. A SieveItemRunner has Slots() places
// elsewhere; the sieve runs one item at a time on each, from one thread of
// its own per slot, and sieves an item itself when Run says false.
struct SieveItem {
    Nat n;
    std::uint64_t seed = 1;
    std::uint64_t index = 0;
    int resieve_mode = 0;
};

class SieveItemRunner {
public:
    virtual ~SieveItemRunner() = default;
    // How many items may be out at once.
    virtual int Slots() const = 0;
    // Runs the item on `slot` (0 <= slot < Slots()) and puts its text in
    // `text`; false when that did not happen in time (the process silent or
    // gone) or `stop` went up. Called from several threads, one per slot.
    virtual bool Run(int slot, const SieveItem& item, std::string& text, const std::atomic<bool>& stop) = 0;
};

// ECPP's down-run. Each candidate order's rest q gets the strong test to
// base 2, a pure function of q; the tests of one wave are cut into items of
// a few q's each, and a PrpBatchRunner has Slots() places elsewhere that
// take them, one item at a time per slot, from one thread of the prover's
// per slot, while the prover's own pool takes items too. An item the
// runner does not answer (Run false) is tested by the prover itself, so the
// outcome, and the certificate, do not depend on who tested what. A wrong
// answer from elsewhere could not make a composite pass either: the orders
// kept are confirmed by the full test where the certificate is made.
class PrpBatchRunner {
public:
    virtual ~PrpBatchRunner() = default;
    // How many items may be out at once.
    virtual int Slots() const = 0;
    // How many q's an item should hold: enough for its round trip not to
    // matter against the tests (about 10 ms each at 1,000 digits).
    virtual std::size_t TestsPerItem() const = 0;
    // The least size of N, in bits, whose tests go elsewhere: below it a
    // test costs less than the round trip and all are done here.
    virtual std::size_t LeastBits() const { return 0; }
    // The strong test to base 2 of every qs[i] on `slot` (0 <= slot <
    // Slots()): passed[i] 1 when qs[i] passed, 0 when not. False when that
    // did not happen in time (the process silent or gone) or `stop` went up.
    // Called from several threads, one per slot.
    virtual bool Run(int slot, const std::vector<Nat>& qs, std::vector<char>& passed, const std::atomic<bool>& stop) = 0;
};

// The blocks one after another on a pool of `threads` threads (0: the
// hardware's count), here.
class LocalCurveBlockRunner final : public CurveBlockRunner {
public:
    explicit LocalCurveBlockRunner(int threads, std::uint64_t curves_per_block = 64);
    std::uint64_t CurvesPerBlock() const override { return curves_per_block_; }
    bool Run(const std::vector<CurveBlock>& blocks,
             const std::function<std::uint64_t(std::uint64_t, const CurveBlockResult&)>& done,
             Poll& poll) override;

private:
    ThreadPool pool_;
    std::uint64_t curves_per_block_;
};

}  // namespace modern
