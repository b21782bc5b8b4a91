// Terminal modes, colours and the guards that restore them.
//
// The terminal's own settings are saved the first time key mode is entered;
// from then on every way out puts them back: the normal exit (atexit), every
// signal whose default action ends the program (handler restores, then
// re-raises with the default action, so the parent sees the true cause and a
// core is dumped where one would have been), and a stop by SIGTSTP (restored
// before the stop, key mode and colours set again on SIGCONT).
//
// The ending signals are all of them but the few whose default is to do
// nothing (SIGCHLD, SIGURG, SIGWINCH), to continue (SIGCONT) or to stop
// (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU), and SIGKILL, which no handler sees:
// the terminal's own (HUP, INT, QUIT, TERM, PIPE), the faults (SEGV, BUS, FPE,
// ILL, ABRT, TRAP, SYS), the timers and limits (ALRM, VTALRM, PROF, XCPU,
// XFSZ), the user's (USR1, USR2), IO, PWR, STKFLT and the real-time signals.
// A fault raised by the program itself is raised again on return from the
// handler, now with the default action. The handlers run on a stack of their
// own, so that even a stack overflow finds the terminal put back.
//
// Where Ctrl-C is caught (CatchInterrupts: the prompt at a terminal, the
// command line), SIGINT's handler only counts it and marks it pending for
// the keyboard; a SIGINT that finds one still pending (the program does not
// poll any more), or on the command line any second one, takes the ending
// path above.
//
// The colour reset is written only if colours were set, so piped output
// never carries escapes.
//
// A line editor changes the terminal's mode itself while it reads a line; it
// is told not to catch signals, so these guards stay the only ones. While it
// reads, an ending signal puts the saved settings back like in key mode, and
// a stop keeps the editor's mode (read with tcgetattr, which is
// async-signal-safe) to set it again on SIGCONT.
//
// Key decoding: a terminal sends most special keys as sequences of bytes.
// CSI sequences are ESC '[' then parameter and intermediate bytes
// (0x20..0x3f) and one final byte (0x40..0x7e); SS3 sequences are ESC 'O' and
// one byte. A key that produces several codes counts by its last one, so the
// final byte is the key's code. A lone ESC must still count as ESC: when ESC
// is the last byte read, the rest of a sequence is given a few milliseconds to
// arrive, and if nothing comes the ESC stands alone.
#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/channel.h"

namespace platform::terminal {

volatile sig_atomic_t interruptPending = 0;
volatile sig_atomic_t interruptCount = 0;

namespace {

termios savedSettings{};
termios keySettings{};
termios editSettings{};                      // the line editor's mode at a stop
volatile sig_atomic_t haveSaved = 0;
volatile sig_atomic_t keyMode = 0;
volatile sig_atomic_t lineEdit = 0;          // a line editor is reading
volatile sig_atomic_t resumeLineEdit = 0;    // it was reading when SIGTSTP came
volatile sig_atomic_t continuedEdit = 0;     // and the program has continued since
volatile sig_atomic_t resumeKeyMode = 0;   // key mode was on when SIGTSTP came
volatile sig_atomic_t coloursSet = 0;
volatile sig_atomic_t resumeColours = 0;
volatile sig_atomic_t guardsInstalled = 0;
volatile sig_atomic_t interruptsCaught = 0;  // SIGINT is a request (CatchInterrupts)
volatile sig_atomic_t secondInterruptEnds = 0;

// The colour sequence, kept in a fixed array for the SIGCONT handler.
char colourSequence[64] = {0};
std::size_t colourLength = 0;

constexpr char kColourReset[] = "\x1b[0m";

const int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
                              SIGSTKFLT,
#endif
#ifdef SIGPWR
                              SIGPWR,
#endif
                              SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS};

// The handlers' own stack (see above).
alignas(16) char signalStack[64 * 1024];

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe: the terminal settings and the colours back.
void RestoreAll() {
    if ((keyMode || lineEdit) && haveSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
        keyMode = 0;
        lineEdit = 0;
    }
    if (coloursSet) {
        WriteAll(STDOUT_FILENO, kColourReset, sizeof kColourReset - 1);
        coloursSet = 0;
    }
}

void OnEndingSignal(int sig) {
    int savedErrno = errno;
    RestoreAll();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs: it is delivered, now
    // with the default action, as soon as the handler returns.
    raise(sig);
    errno = savedErrno;
}

// SIGINT as a request: the first is counted and left pending for the
// keyboard; one that finds the last still pending (the program does not
// poll) ends the program, as does any second one where that was asked for.
void OnInterrupt(int sig) {
    if (interruptPending || (secondInterruptEnds && interruptCount > 0)) {
        OnEndingSignal(sig);
        return;
    }
    interruptCount = interruptCount + 1;
    interruptPending = 1;
}

void OnStop(int) {
    int savedErrno = errno;
    resumeKeyMode = keyMode;
    resumeLineEdit = lineEdit && tcgetattr(STDIN_FILENO, &editSettings) == 0;
    resumeColours = coloursSet;
    RestoreAll();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    raise(SIGTSTP);  // stops the program once the handler returns
    errno = savedErrno;
}

void InstallStopHandler();

void OnContinue(int) {
    int savedErrno = errno;
    InstallStopHandler();
    if (resumeKeyMode && haveSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &keySettings);
        keyMode = 1;
    }
    if (resumeLineEdit) {
        lineEdit = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &editSettings);
        continuedEdit = 1;
    }
    if (resumeColours && colourLength > 0) {
        WriteAll(STDOUT_FILENO, colourSequence, colourLength);
        coloursSet = 1;
    }
    resumeKeyMode = 0;
    resumeLineEdit = 0;
    resumeColours = 0;
    errno = savedErrno;
}

void AtExit() {
    Screen().Flush();
    RestoreAll();
}

// Installs `handler` for `sig` unless the signal was ignored when we started.
void Guard(int sig, void (*handler)(int)) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    if (old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    sigaction(sig, &action, nullptr);
}

void UseSignalStack() {
    stack_t stack{};
    stack.ss_sp = signalStack;
    stack.ss_size = sizeof signalStack;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
}

void InstallStopHandler() { Guard(SIGTSTP, OnStop); }

int Take(std::string& bytes) {
    auto b = static_cast<unsigned char>(bytes.front());
    bytes.erase(0, 1);
    return b;
}

// True when a byte is available at the front, fetching more if needed.
bool Available(std::string& bytes, const std::function<bool()>& more) {
    return !bytes.empty() || (more() && !bytes.empty());
}

int DecodeCsi(std::string& bytes, const std::function<bool()>& more) {
    int last = '[';
    // The Linux console's function keys send ESC [ [ letter.
    if (!bytes.empty() && bytes.front() == '[') last = Take(bytes);
    for (int taken = 0; taken < 32 && Available(bytes, more); ++taken) {
        last = Take(bytes);
        if (last >= 0x40 && last <= 0x7e) break;
    }
    return last;
}

int Utf8Continuations(int lead) {
    if (lead >= 0xf0) return 3;
    if (lead >= 0xe0) return 2;
    return 1;
}

}  // namespace

bool StdinTerminal() {
    static const bool terminal = isatty(STDIN_FILENO) == 1;
    return terminal;
}

bool StdoutTerminal() {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

namespace {

// The terminal's own settings, read once, and key mode derived from them.
bool SaveSettingsOnce() {
    if (haveSaved) return true;
    if (tcgetattr(STDIN_FILENO, &savedSettings) != 0) return false;
    keySettings = savedSettings;
    keySettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    keySettings.c_cc[VMIN] = 1;
    keySettings.c_cc[VTIME] = 0;
    haveSaved = 1;
    return true;
}

}  // namespace

void EnterKeyMode() {
    if (keyMode || !StdinTerminal()) return;
    if (!SaveSettingsOnce()) return;
    InstallGuards();
    // Marked before the change: a signal that comes as the terminal switches
    // must find the mark and restore it.
    keyMode = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keySettings) != 0) keyMode = 0;
}

void LeaveKeyMode() {
    if (!keyMode) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
    keyMode = 0;
}

bool InKeyMode() { return keyMode != 0; }

void RestoreSettings() {
    if (keyMode && haveSaved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
        keyMode = 0;
    }
}

void BeginLineEdit() {
    if (!StdinTerminal() || !SaveSettingsOnce()) return;
    InstallGuards();
    lineEdit = 1;
    // No echo from here on: the editor shows its prompt before it sets its
    // own mode, and a key typed in between must not be echoed twice.
    tcsetattr(STDIN_FILENO, TCSANOW, &keySettings);
}

void EndLineEdit() {
    if (!lineEdit) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    lineEdit = 0;
}

bool TakeContinuedWhileEditing() {
    if (!continuedEdit) return false;
    continuedEdit = 0;
    return true;
}

void NoteColours(std::string_view sequence) {
    InstallGuards();
    // Build the whole sequence before publishing its length, so a handler
    // never sees half of it.
    colourLength = 0;
    std::size_t n = std::min(sequence.size(), sizeof colourSequence);
    std::memcpy(colourSequence, sequence.data(), n);
    colourLength = n;
    coloursSet = 1;
}

bool ColoursSet() { return coloursSet != 0; }

void ResetColoursNow() {
    if (!coloursSet) return;
    WriteAll(STDOUT_FILENO, kColourReset, sizeof kColourReset - 1);
    coloursSet = 0;
}

void InstallGuards() {
    if (guardsInstalled) return;
    guardsInstalled = 1;
    std::atexit(AtExit);
    UseSignalStack();
    for (int sig : kEndingSignals) Guard(sig, sig == SIGINT && interruptsCaught ? OnInterrupt : OnEndingSignal);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Guard(sig, OnEndingSignal);
    InstallStopHandler();
    Guard(SIGCONT, OnContinue);
}

void CatchInterrupts(bool secondEnds) {
    secondInterruptEnds = secondEnds ? 1 : 0;
    if (interruptsCaught) return;
    interruptsCaught = 1;
    if (!guardsInstalled) {
        InstallGuards();
        return;
    }
    // The guards are in place already: SIGINT's handler alone changes
    // (Guard leaves a signal alone that was ignored at start, and the
    // guards' own handler is no ignore).
    struct sigaction old {};
    if (sigaction(SIGINT, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    Guard(SIGINT, OnInterrupt);
}

int DecodeKey(std::string& bytes, const std::function<bool()>& more) {
    int b = Take(bytes);
    if (b == '\r') {
        if (!bytes.empty() && bytes.front() == '\n') Take(bytes);
        return 13;
    }
    if (b == '\n') return 13;
    if (b == 0x1b) {
        if (!Available(bytes, more)) return 0x1b;
        if (bytes.front() == '[') {
            Take(bytes);
            return DecodeCsi(bytes, more);
        }
        if (bytes.front() == 'O') {
            Take(bytes);
            return Available(bytes, more) ? Take(bytes) : 'O';
        }
        return 0x1b;
    }
    if (b >= 0xc0) {
        int last = b;
        for (int i = Utf8Continuations(b); i > 0 && Available(bytes, more); --i) {
            auto next = static_cast<unsigned char>(bytes.front());
            if ((next & 0xc0) != 0x80) break;
            last = Take(bytes);
        }
        return last;
    }
    return b;
}

}  // namespace platform::terminal
