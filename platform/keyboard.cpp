// Keys pressed during a computation.
//
// KeyWaiting() is called at every step of the long loops, millions of times a
// second, so its usual answer, "nothing", must cost about as much as a counter
// test. Asking the terminal (poll with a zero timeout) costs a system call, so
// it is done at most once a millisecond. Reading the clock (some 30 ns) at
// every call would itself cost ten times the counter, so a stride decides how
// many calls pass between two clock readings. It follows the caller's pace:
// after `stride` calls took `elapsed`, the next stride is
//     stride * 100 us / elapsed,
// grown at most twofold per reading and held between 1 and 256. A fast loop
// thus reads the clock once per 256 calls; a slow one (steps of 0.4 us or
// more) about every 100 us. The cap bounds what a sudden change of pace can
// cost: at most 256 of the new, slower steps pass before the stride adapts,
// and the steps of this program's loops (a product row, a quotient digit)
// take microseconds. A key thus shows its progress line within a few ms.
//
// The common answer takes one test of a count-down: between two clock
// readings, and for ever when standard input is not a terminal, the calls
// only count down. After a key was found or read the next call asks the
// terminal at once, so that CheckKeyboard can drain every key that waits.
//
// Ctrl-C, where it is caught (CatchInterrupts), is a request that a signal
// handler marks; the count-down also looks at that mark (one more load), so
// the next call answers it: a key waits, ReadKey gives ESC, and once more
// ESC when the interrupt dialogue that the first opened asks for its answer
// -- the operator's abort, key for key. While ReadKey waits for a key, the
// signal ends the wait the same way. A request not answered when the next
// line is read belongs to that line and is dropped.
//
// The command line reads keys only to show progress (KeysForProgressOnly):
// ESC counts as any key there, so no dialogue opens that nobody would see.
//
// The terminal is put into key mode lazily, at the first question after a
// line was read, and back into line mode before the next line is read.
// When standard input is not a terminal no key is ever waiting and standard
// input is never touched, so piped lines are never taken for keys.
#include "platform/keyboard.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/channel.h"
#include "platform/terminal.h"

namespace platform {
namespace {

constexpr std::int64_t kPollIntervalNs = 1'000'000;
constexpr std::int64_t kClockIntervalNs = 100'000;
constexpr std::uint64_t kMaxStride = 256;
constexpr int kSequenceWaitMs = 5;
constexpr std::uint32_t kNeverAsk = 0xffffffffu;

struct RealKeyboard {
    bool askNow = true;          // the next call asks the terminal, whatever the clock says
    bool terminalGone = false;   // hung up: no key will ever come
    std::uint32_t stride = 1;    // calls between two clock readings
    std::uint32_t callsLeft = 0; // calls before the next clock reading
    std::int64_t lastClockNs = 0;
    std::int64_t lastPollNs = 0;
};
// Constant-initialised, so the keyboard works during static construction too.
constinit RealKeyboard real;
// The command-line mode reads no keys at all, even from a terminal.
constinit bool detached = false;
// The command line's keys only ask for progress: ESC is no ESC there.
constinit bool progressOnly = false;
// An interrupt request's first ESC has been given; the second is due.
constinit bool interruptEscGiven = false;

// The bytes read from the terminal, not yet taken as keys. A string cannot be
// constant-initialised with every compiler, so it is made on first use.
std::string& PendingBytes() {
    static std::string bytes;
    return bytes;
}

struct ScriptEvent {
    std::string keys;
    long afterPolls;
};
struct ScriptedKeyboard {
    bool active = false;
    long polls = 0;
    std::vector<ScriptEvent> pending;  // in the order they were scripted
    std::vector<char> queue;           // keys waiting
    std::size_t next = 0;              // the first of them
};
constinit ScriptedKeyboard scripted;

std::int64_t MonotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Decides, from the clock, whether the terminal is due to be asked.
bool PollDue() {
    std::int64_t now = MonotonicNs();
    std::int64_t elapsed = now - real.lastClockNs;
    real.lastClockNs = now;
    std::uint64_t stride = real.stride;
    std::uint64_t next = elapsed > 0 ? stride * kClockIntervalNs / static_cast<std::uint64_t>(elapsed)
                                     : 2 * stride;
    next = std::min({next, 2 * stride, kMaxStride});
    real.stride = static_cast<std::uint32_t>(std::max<std::uint64_t>(next, 1));
    real.callsLeft = real.stride - 1;
    if (now - real.lastPollNs < kPollIntervalNs) return false;
    real.lastPollNs = now;
    return true;
}

// Appends what the terminal has within `waitMs`; false when nothing came.
bool ReadWaiting(int waitMs) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, waitMs);
        // A signal that asks for an interrupt ends the wait.
        if (ready < 0 && errno == EINTR && terminal::interruptPending) return false;
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) real.terminalGone = true;
        return false;
    }
    char buffer[64];
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) real.terminalGone = true;
        return false;
    }
    PendingBytes().append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool AskTerminal() {
    real.askNow = false;
    if (real.terminalGone) return false;
    terminal::EnterKeyMode();
    ReadWaiting(0);
    if (PendingBytes().empty()) return false;
    real.callsLeft = 0;  // keep answering yes until the keys are read
    return true;
}

void ReleaseDueEvents() {
    auto& events = scripted.pending;
    for (auto it = events.begin(); it != events.end();) {
        if (it->afterPolls <= scripted.polls) {
            scripted.queue.insert(scripted.queue.end(), it->keys.begin(), it->keys.end());
            it = events.erase(it);
        } else {
            ++it;
        }
    }
}

// Waiting for a key in the script: time passes until the earliest event.
void ReleaseNextEvent() {
    auto& events = scripted.pending;
    if (events.empty()) return;
    auto earliest = events.begin();
    for (auto it = events.begin(); it != events.end(); ++it)
        if (it->afterPolls < earliest->afterPolls) earliest = it;
    scripted.queue.insert(scripted.queue.end(), earliest->keys.begin(), earliest->keys.end());
    events.erase(earliest);
}

int ReadScriptedKey() {
    if (scripted.next >= scripted.queue.size()) ReleaseNextEvent();
    if (scripted.next >= scripted.queue.size()) return KeyReturn;
    return static_cast<unsigned char>(scripted.queue[scripted.next++]);
}

// The keys an interrupt request stands for: ESC, and ESC again for the
// dialogue that the first opens. The keys typed with it are dropped, so
// that the second ESC is the dialogue's answer.
int InterruptKey() {
    PendingBytes().clear();
    real.askNow = true;
    real.callsLeft = 0;
    if (!interruptEscGiven) {
        interruptEscGiven = true;
        return KeyEscape;
    }
    interruptEscGiven = false;
    terminal::interruptPending = 0;
    return KeyEscape;
}

// The slow half of KeyWaiting: everything but the counted-down calls.
bool AskKeyWaiting() {
    // The first ESC of a request waits; the second only when asked for.
    if (terminal::interruptPending) return !interruptEscGiven;
    if (scripted.active) {
        ReleaseDueEvents();
        ++scripted.polls;
        return scripted.next < scripted.queue.size();
    }
    if (detached || !terminal::StdinTerminal()) {
        real.callsLeft = kNeverAsk;
        return false;
    }
    if (!PendingBytes().empty()) return true;
    if (!real.askNow && !PollDue()) return false;
    return AskTerminal();
}

}  // namespace

bool KeyWaiting() {
    // callsLeft is non-zero only while nothing can be waiting: between two
    // clock readings of an idle terminal, or for ever without a terminal.
    // An interrupt request (set by a signal handler) cuts the count short.
    if (real.callsLeft > 0 && !terminal::interruptPending) {
        --real.callsLeft;
        return false;
    }
    return AskKeyWaiting();
}

unsigned SkipIdleKeyChecks(unsigned n) {
    if (terminal::interruptPending) return 0;
    const unsigned skipped = real.callsLeft < n ? real.callsLeft : n;
    real.callsLeft -= skipped;
    return skipped;
}

int ReadKey() {
    if (terminal::interruptPending) return InterruptKey();
    if (scripted.active) return ReadScriptedKey();
    // Without a terminal no key can come; RETURN lets a caller carry on.
    if (detached || !terminal::StdinTerminal()) return KeyReturn;
    Screen().Flush();
    terminal::EnterKeyMode();
    while (PendingBytes().empty()) {
        if (terminal::interruptPending) return InterruptKey();
        if (real.terminalGone) return KeyReturn;
        ReadWaiting(-1);
    }
    int key = terminal::DecodeKey(PendingBytes(), [] { return ReadWaiting(kSequenceWaitMs); });
    real.askNow = true;
    real.callsLeft = 0;
    if (progressOnly && key == KeyEscape) key = 0;
    return key;
}

void KeyboardLineMode() {
    // Keys and requests of the computation that ended stay with it.
    DiscardInterrupt();
    terminal::LeaveKeyMode();
    PendingBytes().clear();
    real.askNow = true;
    real.callsLeft = 0;
}

void RestoreTerminal() { terminal::RestoreSettings(); }

void InstallTerminalGuards() { terminal::InstallGuards(); }

void DetachKeyboard() {
    detached = true;
    real.callsLeft = kNeverAsk;
}

void KeysForProgressOnly() {
    progressOnly = true;
    terminal::EnterKeyMode();
}

void CatchInterrupts(bool secondEnds) { terminal::CatchInterrupts(secondEnds); }

int Interrupts() { return static_cast<int>(terminal::interruptCount); }

void DiscardInterrupt() {
    terminal::interruptPending = 0;
    interruptEscGiven = false;
}

bool TakeInterruptWhileEditing() {
    if (!terminal::interruptPending) return false;
    DiscardInterrupt();
    return true;
}

void UseScriptedKeyboard() {
    scripted = ScriptedKeyboard{};
    scripted.active = true;
    real.callsLeft = 0;
}

void ScriptKeys(const std::string& keys, long afterPolls) {
    scripted.pending.push_back({keys, afterPolls});
}

void UseRealKeyboard() {
    scripted = ScriptedKeyboard{};
    real.callsLeft = 0;
}

}  // namespace platform
