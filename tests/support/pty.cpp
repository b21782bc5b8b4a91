// The pseudo-terminal harness: openpty, fork, login_tty in the child, and a
// poll loop on the master side in the test.
//
// The pair is opened before the fork so that the settings recorded as
// "initial" are exactly those the program meets. The child's environment is
// built before the fork, since only async-signal-safe calls may follow it.
// When every slave descriptor is closed (the program ended), reads on the
// master fail with EIO; the output written before that stays readable.
//
// A program at a terminal keeps its lines in $HOME/.vexolan_history, so a
// test that names no HOME of its own gets a fresh, empty one, removed with
// the process object: no test ever reads or writes the user's own history.
#include "tests/support/pty.h"

#include "tests/support/time_scale.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

// Starts a program on a pseudo-terminal and plays its user from the master side. All output enters
// through ReadSome, which appends to raw_; the plain text is derived anew from the whole of raw_
// at each use, and searchFrom_ is an offset into that derived text. The child's end is learned in
// two separate ways: masterClosedBySlave_ says that no more output will come, status_ that the
// process has been reaped. Once status_ is set the pid is no longer signalled or waited for, since
// the system may give the number to another process.
extern char** environ;

namespace testsupport {
namespace {

// True when the options set HOME or take it away.
bool HomeGiven(const PtyOptions& options) {
    // The '=' is part of the prefix, so HOMEDIR=/x does not count as HOME; rfind with position 0
    // looks only at the start of the entry.
    for (const auto& e : options.environment)
        if (e.rfind("HOME=", 0) == 0) return true;
    for (const auto& u : options.unset)
        if (u == "HOME") return true;
    return false;
}

// Inherited entries are dropped when their name is in `unset` or is given anew, then the given
// ones are appended. A name in both lists therefore ends up set.
std::vector<std::string> ChildEnvironment(const PtyOptions& options) {
    std::vector<std::string> result;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    auto replaced = [&](const std::string& name) {
        for (const auto& u : options.unset)
            if (u == name) return true;
        for (const auto& e : options.environment)
            if (nameOf(e) == name) return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        if (!replaced(nameOf(entry))) result.push_back(entry);
    }
    for (const auto& e : options.environment) result.push_back(e);
    return result;
}

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// execve has used them. The null at the end is how execve finds the end of the list.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

ExitStatus Decode(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signaled = true;
        status.signal = WTERMSIG(raw);
    }
    return status;
}

}  // namespace

// A failure before or at the fork leaves pid_ not positive and the reason in startError_. A
// failure in the child comes too late for that: Started() is then true, and the failure shows as
// exit code 126 or 127.
PtyProcess::PtyProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const PtyOptions& options) {
    winsize size{};
    size.ws_row = options.rows;
    size.ws_col = options.columns;
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
        startError_ = std::string("openpty: ") + std::strerror(errno);
        master_ = -1;
        return;
    }
    // Programs the test executes later must not inherit the master: a copy held there would keep
    // the terminal open after this object has closed its own.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave, &initial_);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    PtyOptions withHome = options;
    if (!HomeGiven(options)) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexolan-pty-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            startError_ = std::string("mkdtemp: ") + std::strerror(errno);
            close(slave);
            close(master_);
            master_ = -1;
            return;
        }
        // Recorded before the fork, so the destructor removes the folder even when the fork fails.
        ownHome_ = pattern;
        withHome.environment.push_back("HOME=" + ownHome_);
    }
    std::vector<std::string> envStrings = ChildEnvironment(withHome);
    std::vector<char*> argv = PointerArray(argStrings);
    std::vector<char*> envp = PointerArray(envStrings);
    const char* directory = options.workingDirectory.empty() ? nullptr
                                                             : options.workingDirectory.c_str();

    pid_ = fork();
    // The master stays open here and is closed by the destructor.
    if (pid_ < 0) {
        startError_ = std::string("fork: ") + std::strerror(errno);
        close(slave);
        return;
    }
    if (pid_ == 0) {
        close(master_);
        // login_tty starts a new session with the slave as controlling terminal and as descriptors
        // 0 to 2, so a Ctrl-C typed at the master becomes a SIGINT for the program.
        if (login_tty(slave) != 0) _exit(126);
        // Signals the test process may ignore must not stay ignored in the program.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(sig, SIG_DFL);
        // The directory changes before execve, which does not search PATH, so a relative program
        // path is looked up from the new directory.
        if (directory != nullptr && chdir(directory) != 0) {
            const char message[] = "pty harness: chdir failed\n";
            (void)!write(2, message, sizeof message - 1);
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed. Descriptor 2 is the terminal by now, so the message
        // appears in the test's output.
        const char message[] = "pty harness: exec failed\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(127);
    }
    // While the test itself held a slave descriptor, the master would never report the program's
    // end.
    close(slave);
}

// The child is killed and reaped before its HOME is removed, so it cannot create files there
// during the removal.
PtyProcess::~PtyProcess() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int raw = 0;
        while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) close(master_);
    if (!ownHome_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(ownHome_, ignored);
    }
}

// One write may take only part of the keys, so the loop goes on with the rest. An error other than
// EINTR and EAGAIN drops what is left without a report.
void PtyProcess::Write(std::string_view keys) {
    while (!keys.empty() && master_ >= 0) {
        ssize_t n = write(master_, keys.data(), keys.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                ReadSome(10ms);  // let the program catch up
                continue;
            }
            return;
        }
        keys.remove_prefix(static_cast<std::size_t>(n));
    }
}

// True only when bytes were added to raw_. A timeout or an interrupted call gives false and leaves
// later reads possible; end of file or another error sets masterClosedBySlave_, after which each
// call returns at once.
bool PtyProcess::ReadSome(std::chrono::milliseconds timeout) {
    if (master_ < 0 || masterClosedBySlave_) return false;
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
        raw_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) masterClosedBySlave_ = true;
    return false;
}

// The text is searched before the clock is looked at, so output already read matches even with no
// time left. With "> 1\n> " read and the search at 0, a first wait for "> " moves searchFrom_ to
// 2, and a second matches at 4 and moves it to 6.
bool PtyProcess::WaitFor(std::string_view pattern, std::chrono::milliseconds timeout) {
    // A wait for an event: longer on a slow build or a busy machine.
    auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    for (;;) {
        std::string plain = PlainOutput();
        std::size_t at = plain.find(pattern, std::min(searchFrom_, plain.size()));
        if (at != std::string::npos) {
            searchFrom_ = at + pattern.size();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || masterClosedBySlave_) {
            // One last look: output may have arrived with the end.
            if (!masterClosedBySlave_ || !ReadSome(0ms)) return false;
            continue;
        }
        ReadSome(std::min(left, std::chrono::milliseconds(50)));
    }
}

// The period is not scaled, unlike the timeouts of WaitFor and WaitExit, and it is spent in full
// unless the terminal closes first.
void PtyProcess::ReadFor(std::chrono::milliseconds period) {
    auto deadline = std::chrono::steady_clock::now() + period;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        if (masterClosedBySlave_) return;
        ReadSome(left);
    }
}

void PtyProcess::Mark() { searchFrom_ = PlainOutput().size(); }

std::string PtyProcess::PlainOutput() const { return PlainText(raw_); }

std::string PtyProcess::PlainSinceMark() const {
    std::string plain = PlainOutput();
    return plain.substr(std::min(searchFrom_, plain.size()));
}

termios PtyProcess::CurrentTermios() const {
    termios t{};
    if (master_ >= 0) tcgetattr(master_, &t);
    return t;
}

void PtyProcess::Signal(int signal) {
    if (pid_ > 0 && !status_) kill(pid_, signal);
}

// Without `block`, waitpid returns 0 while the child runs and status_ stays empty.
void PtyProcess::Reap(bool block) {
    if (pid_ <= 0 || status_) return;
    int raw = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) status_ = Decode(raw);
}

bool PtyProcess::Running() {
    Reap(false);
    return pid_ > 0 && !status_;
}

// A timeout leaves the child running, so the call may be repeated.
std::optional<ExitStatus> PtyProcess::WaitExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    while (!status_) {
        Reap(false);
        if (status_) break;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // After the terminal has closed ReadSome no longer waits, so a short sleep keeps this loop
        // from spinning until the child can be reaped.
        if (masterClosedBySlave_)
            usleep(1000);
        else
            ReadSome(5ms);
    }
    // The child may have written its last output just before it ended; this takes what the
    // terminal still holds.
    while (ReadSome(0ms)) {
    }
    return status_;
}

// A sequence cut off at the end of `raw` yields nothing, so when more bytes arrive the earlier
// plain text stays a prefix of the new one. The offset in searchFrom_ relies on that.
std::string PlainText(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r') continue;
        if (c != '\x1b') {
            out.push_back(c);
            continue;
        }
        if (i + 1 >= raw.size()) break;
        char kind = raw[i + 1];
        if (kind == '[') {  // CSI: parameters, then one final byte 0x40..0x7e
            // For ESC [ 3 1 m the scan passes '3' and '1' and stops at 'm'; i is left on it, and
            // the loop's own step moves to the next character.
            std::size_t j = i + 2;
            while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7e)) ++j;
            i = j;
        } else if (kind == ']') {  // OSC: ends with BEL or ESC backslash
            std::size_t j = i + 2;
            while (j < raw.size() && raw[j] != '\a' &&
                   !(raw[j] == '\x1b' && j + 1 < raw.size() && raw[j + 1] == '\\'))
                ++j;
            // With ESC backslash, j is on the ESC, so one more byte is skipped; with BEL, j is
            // already on the last byte.
            i = (j < raw.size() && raw[j] == '\x1b') ? j + 1 : j;
        } else {
            i += 1;  // a two-byte sequence
        }
    }
    return out;
}

// Compared field by field, since a memcmp of the whole structure would also take in padding.
bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string TermiosDifference(const termios& a, const termios& b) {
    std::ostringstream out;
    out << std::hex;
    if (a.c_iflag != b.c_iflag) out << "iflag " << a.c_iflag << " vs " << b.c_iflag << "; ";
    if (a.c_oflag != b.c_oflag) out << "oflag " << a.c_oflag << " vs " << b.c_oflag << "; ";
    if (a.c_cflag != b.c_cflag) out << "cflag " << a.c_cflag << " vs " << b.c_cflag << "; ";
    if (a.c_lflag != b.c_lflag) {
        out << "lflag " << a.c_lflag << " vs " << b.c_lflag;
        // The exclusive or keeps just the differing bits: on Linux 8a3b against 8a31 leaves a,
        // which holds both ICANON (2) and ECHO (8).
        if ((a.c_lflag ^ b.c_lflag) & ICANON) out << " (ICANON)";
        if ((a.c_lflag ^ b.c_lflag) & ECHO) out << " (ECHO)";
        out << "; ";
    }
    out << std::dec;
    for (int i = 0; i < NCCS; ++i)
        if (a.c_cc[i] != b.c_cc[i])
            out << "c_cc[" << i << "] " << int(a.c_cc[i]) << " vs " << int(b.c_cc[i]) << "; ";
    std::string text = out.str();
    return text.empty() ? "same" : text;
}

}  // namespace testsupport
