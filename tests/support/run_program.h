// The built program run as a user meets it with piped input.
//
// RunProgram starts vexolan (VEXOLAN_BINARY) in a fresh temporary directory,
// writes the given text to its standard input and closes it, and collects its
// standard output, standard error, exit status and the echo file Vexolan.Out
// that it left behind. The directory is removed afterwards unless the caller
// asks to keep it. A program that does not end within the timeout is killed
// and the result says so, so that a hanging program fails a test instead of
// stalling the suite.
//
// MaskVarying replaces the figures that differ from run to run, so whole
// transcripts can be compared: "T = 1.23  DT = 0.05" becomes
// "T = 0.00  DT = 0.00" and "MemAvail = 123" becomes "MemAvail = 0".
#pragma once
#include <sys/types.h>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct RunOptions {
    // Called with the empty working directory before the program starts
    // (to put a Vexolan.Out there, make the directory read-only, ...).
    std::function<void(const std::string& directory)> prepare;
    // Run in this directory instead of a fresh one; it is never removed.
    std::string workingDirectory;
    // "NAME=value" entries on top of the inherited environment.
    std::vector<std::string> environment;
    // Keep the fresh directory (its path is in RunResult::directory).
    bool keepDirectory = false;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Run as the unprivileged user "nobody" (uid and gid 65534) when the test
    // runs as the super-user, whom file permissions do not bind. The
    // directory must then be open to others (see `prepare`). The program is
    // run from a copy in a folder that everyone can reach, since the build
    // folder may lie in a folder that others cannot enter.
    bool dropPrivileges = false;
    // The program binary; empty means ProgramPath().
    std::string program;
    // Command-line arguments after the program's name.
    std::vector<std::string> arguments;
    // More standard input after `input`: called each time all that was
    // given has been written, it puts the next piece into its argument and
    // returns false when there is no more. Lets a test feed far more input
    // than it wants to hold.
    std::function<bool(std::string& next)> moreInput;
    // Standard output into this file (created or truncated) instead of a
    // pipe; RunResult::out then stays empty.
    std::string stdoutPath;
    // Once standard output contains this text, the program is sent
    // `signalToSend`; the run then collects what follows until it ends.
    std::string signalWhenSeen;
    int signalToSend = 15;  // SIGTERM
    // Resource limits for the program: {RLIMIT_..., soft and hard value}.
    std::vector<std::pair<int, long long>> limits;
    // Signals the program starts with ignored (SIGXFSZ, so that a file size
    // limit acts like a full disk: a write error instead of a signal).
    std::vector<int> ignoredSignals;
};

struct RunResult {
    std::string out;           // standard output
    std::string err;           // standard error
    bool exited = false;       // ended through exit(); exitCode holds its code
    int exitCode = -1;
    bool signaled = false;     // ended by a signal
    int signal = 0;
    bool timedOut = false;     // killed after RunOptions::timeout
    bool echoExists = false;   // Vexolan.Out is there afterwards
    std::string echo;          // its contents
    std::string directory;     // where it ran
    bool signalSent = false;   // RunOptions::signalWhenSeen was seen and the signal sent
    // The program's peak resident memory. Linux counts the forked test's own
    // pages before the exec too, so it only means something when the test
    // itself holds little (see RunOptions::moreInput).
    long maxResidentKb = 0;
};

RunResult RunProgram(std::string_view input, const RunOptions& options = {});

// Empty when a run with RunOptions::dropPrivileges really runs unprivileged
// (or the test is not the super-user, so no switch is needed); otherwise why
// it cannot, for a test to state when it skips.
std::string UnprivilegedRunUnavailable();

// A check of file permissions in the test's own code: run in a forked child,
// as the unprivileged user and group 65534 when the test runs as the
// super-user (whom permissions do not bind), as it is otherwise. `ran` is
// false, with `why`, when the child could not be made or could not switch.
// Files the check uses must be open to that user when the test is root
// (UnprivilegedUid() tells whom to give them to).
struct ChildCheck {
    bool ran = false;
    bool passed = false;
    std::string why;
};
ChildCheck CheckInUnprivilegedChild(const std::function<bool()>& check);
// 65534 when checks run as that user (the test is root), else the test's uid.
uid_t UnprivilegedUid();

// Timing figures to 0.00 and the MemAvail figure to 0 (see above).
std::string MaskVarying(std::string_view text);

// The banner's two credit lines, as the program prints them.
inline constexpr const char* kCreditLine1 = "Multi-precision arithmetic in base 10,000,000";
inline constexpr const char* kCreditLine2 = "Built for exploring numbers at the terminal";
// The text with every "<credit line 1>" and "<credit line 2>" replaced by the
// program's lines, so expected transcripts can be written as documented.
std::string WithCreditLines(std::string_view transcript);

// The masked transcript cut at every prompt: element 0 is everything before
// the first "Number to factor: ..." prompt (the banner), element i the line
// typed at prompt i (as the piped run shows it) with everything the program
// printed in answer, up to the next prompt. The cut removes the empty line,
// the prompt line and "? " that stand before each typed line.
std::vector<std::string> SplitAtPrompts(std::string_view maskedTranscript);
inline constexpr const char* kMaskedPrompt =
    "\nNumber to factor: (type Q <Enter> to Quit, MemAvail = 0)\n? ";

// The program's path: $VEXOLAN_PROGRAM when set, else VEXOLAN_BINARY as the
// build defines it.
std::string ProgramPath();

// Whether the program under test has the line editor: as this build made it,
// unless $VEXOLAN_LINE_EDITING says otherwise (for a program built apart and
// run through VEXOLAN_PROGRAM).
bool ProgramHasLineEditor();

}  // namespace testsupport
