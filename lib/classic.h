// The classic arithmetic's process-wide state, as the library's jobs share
// it: started once for the process, and held by one job at a time through
// the pipeline's gate.
//
// The modern methods keep no process-wide state: their numbers, pools and
// caches belong to the call (the caches of ECM are shared behind their own
// lock). The classic arithmetic does: the abort flag MPAborted and the
// deadline of SetAbortDeadline, the warning flag, the output channels, the
// shared modulus of the classic proof, the memory budget that every classic
// number is counted against, the prime table. So the library
//   - starts the arithmetic once, on the first job (StartClassicOnce):
//     MPStartUp, the shared modulus, the prime table, the keyboard detached
//     (the library never reads keys), every channel a sink that keeps
//     nothing;
//   - runs every classic routine and makes and frees every classic number
//     behind one process-wide lock (the Gate, which the pipeline calls
//     around its classic parts), where it sets that state for the job that
//     holds the lock: MPAborted and the warnings cleared, the job's deadline
//     as the arithmetic's deadline, the job's cancel flag as the
//     arithmetic's abort request;
//   - and otherwise lets the pipeline read no process-wide flag: its stops
//     come through the job's poll (the cancel flag, the deadline, an abort
//     the classic part saw).
// The cost: the classic parts of two jobs (an expression's evaluation, the
// division by the table's primes, the classic methods) run one after the
// other; the modern methods, where the time goes, run side by side.
#pragma once
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>

#include "arith/number.h"
#include "factor/factor.h"
#include "factor/pipeline.h"
#include "factor/report.h"
#include "lib/job.h"

namespace libvexolan {

using Clock = std::chrono::steady_clock;

inline double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Starts the classic arithmetic for the process, the first time only.
void StartClassicOnce();

// What a call needs to know while it runs: its deadline, its cancel flag and
// whether the classic part saw an abort.
struct CallState {
    const std::atomic<bool>* cancel = nullptr;
    bool hasDeadline = false;
    Clock::time_point started;
    Clock::time_point deadline;
    bool classicAborted = false;
    // A classic number was made short of the arithmetic's memory budget:
    // the call fails with VEXOLAN_E_MEMORY and the arithmetic's line.
    bool shortOfMemory = false;
    std::string shortMemoryLine;

    double SecondsLeft() const {
        if (!hasDeadline) return std::numeric_limits<double>::infinity();
        return SecondsBetween(Clock::now(), deadline);
    }
};

// The pipeline's gate: the lock, and the arithmetic's state set for the call.
class Gate final : public pipeline::ClassicGate {
public:
    explicit Gate(CallState& call) : call_(call) {}

    void Enter() override;
    void Leave() override;
    double SecondsLeft() const override { return call_.SecondsLeft(); }

private:
    CallState& call_;
    std::uint64_t shortBefore_ = 0;
};

class GateSection {
public:
    explicit GateSection(Gate& gate) : gate_(gate) { gate_.Enter(); }
    ~GateSection() { gate_.Leave(); }
    GateSection(const GateSection&) = delete;
    GateSection& operator=(const GateSection&) = delete;

private:
    Gate& gate_;
};

// The classic numbers and the job (whose classic context is made of classic
// numbers too) of one call: made and freed behind the gate.
struct ClassicNumbers {
    explicit ClassicNumbers(Gate& heldBy);
    ~ClassicNumbers();
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

    // Makes the job behind the gate.
    Job& MakeJob(const JobOptions& options, JobListener& listener);

    Gate& gate;
    std::unique_ptr<MPInt> value;
    std::unique_ptr<MPInt> start;
    std::unique_ptr<Job> job;
};

}  // namespace libvexolan
