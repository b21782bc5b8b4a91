// What a keyboard poll costs a long loop when no key waits.
//
// The long loops call CheckKeyboard at every step, so its "nothing" must cost
// a few nanoseconds. Standard input is replaced by an idle pseudo-terminal, so
// the measured path is the real one (key mode, the stride, the clock and the
// occasional poll), not the shortcut taken when standard input is a pipe.
// Beside it: the same loop with only a counter, and one poll(2) with a zero
// timeout, the system call the stride avoids. The poll benchmarks report
// "poll_per_call": how many of them cost as much as one poll(2).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "arith/interrupt.h"
#include "arith/number.h"
#include "platform/keyboard.h"

namespace {

int idleTerminal = -1;  // the master side, kept open so the terminal stays up

void UseIdleTerminalAsInput() {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return;
    }
    dup2(slave, STDIN_FILENO);
    close(slave);
    idleTerminal = master;
}

// Nanoseconds of one poll(2) with a zero timeout on standard input.
double PollNanoseconds() {
    constexpr int kRounds = 20000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        benchmark::DoNotOptimize(poll(&p, 1, 0));
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kRounds;
}

// Runs `step` for every iteration and reports its cost against one poll(2).
template <typename Step>
void AgainstPoll(benchmark::State& state, Step step) {
    double pollNs = PollNanoseconds();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) step();
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    double stepNs = spent.count() / static_cast<double>(state.iterations());
    state.counters["poll_ns"] = pollNs;
    state.counters["poll_per_call"] = pollNs / stepNs;
}

void BM_PlainLoop(benchmark::State& state) {
    long steps = 0;
    for (auto _ : state) {
        ++steps;
        benchmark::DoNotOptimize(steps);
    }
}
BENCHMARK(BM_PlainLoop);

void BM_CheckKeyboardIdleTerminal(benchmark::State& state) {
    AgainstPoll(state, [] {
        CheckKeyboard();
        benchmark::DoNotOptimize(KeyHit);
    });
}
BENCHMARK(BM_CheckKeyboardIdleTerminal);

void BM_KeyWaitingIdleTerminal(benchmark::State& state) {
    bool any = false;
    AgainstPoll(state, [&] {
        any |= platform::KeyWaiting();
        benchmark::DoNotOptimize(any);
    });
}
BENCHMARK(BM_KeyWaitingIdleTerminal);

void BM_PollSystemCall(benchmark::State& state) {
    for (auto _ : state) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        benchmark::DoNotOptimize(poll(&p, 1, 0));
    }
}
BENCHMARK(BM_PollSystemCall);

}  // namespace

int main(int argc, char** argv) {
    UseIdleTerminalAsInput();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::KeyboardLineMode();
    if (idleTerminal >= 0) close(idleTerminal);
    return 0;
}
