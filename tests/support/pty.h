// A program on a pseudo-terminal, for tests of what a user at a terminal sees.
//
// PtyProcess opens a pseudo-terminal pair, records the terminal's settings,
// and starts the program with the slave side as its controlling terminal and
// as its standard input, output and error. The test plays the user on the
// master side: it writes keys, waits until a text appears in the output, sends
// signals and collects the exit status. The terminal's settings can be read
// from the master side at any time, also after the program has ended, so a
// test can check that the program left the terminal as it found it.
//
// Output is kept twice: raw (every byte, escape sequences and "\r\n" line
// ends as the terminal driver produced them) and plain (escape sequences
// removed, "\r" dropped), the form WaitFor searches. The child is killed and
// reaped by the destructor if a test leaves it running.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

struct PtyOptions {
    std::string workingDirectory;          // empty: the test's own
    // "NAME=value", on top of the inherited one. Without HOME here (or in
    // `unset`) the program gets a fresh empty HOME of its own (OwnHome()).
    std::vector<std::string> environment;
    std::vector<std::string> unset;        // names removed from the inherited one
    unsigned short rows = 24;
    unsigned short columns = 80;
};

struct ExitStatus {
    bool exited = false;    // ended through exit(); `code` holds its code
    int code = -1;
    bool signaled = false;  // ended by a signal; `signal` holds it
    int signal = 0;
};

class PtyProcess {
public:
    PtyProcess(const std::string& program, const std::vector<std::string>& arguments = {},
               const PtyOptions& options = {});
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    const std::string& StartError() const { return startError_; }
    pid_t Pid() const { return pid_; }
    int MasterFd() const { return master_; }
    // The HOME made for the program when the options gave none; empty when
    // they did. Removed with this object.
    const std::string& OwnHome() const { return ownHome_; }

    // Types the keys (bytes as they come from a keyboard: "\r" for RETURN,
    // "\x1b" for ESC, "\x03" for Ctrl-C, "\x04" for Ctrl-D).
    void Write(std::string_view keys);

    // Reads output until `pattern` appears in the plain output after the end
    // of the previous match (or Mark()). On success the search position moves
    // past the match. False on timeout or when the program ended without it.
    bool WaitFor(std::string_view pattern, std::chrono::milliseconds timeout = 5000ms);
    // Reads whatever output arrives during `period`.
    void ReadFor(std::chrono::milliseconds period);
    // Moves the search position to the end of the output read so far.
    void Mark();

    const std::string& RawOutput() const { return raw_; }
    std::string PlainOutput() const;
    // The plain output after the search position.
    std::string PlainSinceMark() const;

    // The terminal's settings before the program started, and as they are now.
    const termios& InitialTermios() const { return initial_; }
    termios CurrentTermios() const;

    void Signal(int signal);
    // Waits for the program to end, reading its output meanwhile so that it
    // never blocks on a full terminal. nullopt on timeout.
    std::optional<ExitStatus> WaitExit(std::chrono::milliseconds timeout = 5000ms);
    bool Running();

private:
    // One read with a timeout; false when nothing came (timeout or end).
    bool ReadSome(std::chrono::milliseconds timeout);
    void Reap(bool block);

    pid_t pid_ = -1;
    int master_ = -1;
    termios initial_{};
    std::string raw_;
    std::size_t searchFrom_ = 0;  // position in the plain output
    bool masterClosedBySlave_ = false;
    std::optional<ExitStatus> status_;
    std::string startError_;
    std::string ownHome_;
};

// Removes ANSI escape sequences and carriage returns.
std::string PlainText(std::string_view raw);
// True when the settings that matter to a user agree (flags and control characters).
bool SameTermios(const termios& a, const termios& b);
// A short account of the differences, for failure messages.
std::string TermiosDifference(const termios& a, const termios& b);

}  // namespace testsupport
