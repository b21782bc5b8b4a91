// Runs the program with piped standard input: mkdtemp for the directory,
// three pipes, fork and execve, then one poll loop that feeds standard input
// and drains standard output and error together, so that neither side can
// block the other on a full pipe. SIGPIPE is ignored in the test while it
// writes, in case the program ends before it has read all of its input.
#include "tests/support/run_program.h"

#include "tests/support/time_scale.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

// Runs a program to its end on pipes and gathers its output, exit state, peak memory and echo file
// into one RunResult. RunProgram prepares the directory, environment and pipes, forks, lets
// Exchange move the data until both output pipes end, and then has Reap collect the child.
// Exchange and Reap share one deadline, so the timeout covers the whole run. For a super-user test
// the run can be switched to an unprivileged user, which is why folders and the program's copy are
// placed where others can reach them. The functions at the end turn transcripts into a form that
// can be compared.
extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Serves as both uid and gid; it is the usual number of "nobody" on Linux.
constexpr uid_t kNobody = 65534;

// True when others may search every folder from the root down to `folder`.
bool SearchableByOthers(const fs::path& folder) {
    // Search permission is needed on each folder of the path, so for /tmp/a the bits of /, /tmp
    // and /tmp/a are tested in turn. A folder that cannot be examined counts as closed.
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) return false;
    fs::path walked;
    for (const fs::path& part : absolute) {
        walked /= part;
        struct stat info {};
        if (stat(walked.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

// The temporary folder for runs that others must reach.
fs::path OpenTemporaryFolder() {
    std::error_code ec;
    fs::path preferred = fs::temp_directory_path(ec);
    if (!ec && SearchableByOthers(preferred)) return preferred;
    for (const char* candidate : {"/tmp", "/var/tmp", "/dev/shm"})
        if (SearchableByOthers(candidate)) return candidate;
    // No candidate was open: the preferred folder is used all the same, or /tmp when the system
    // named none.
    return ec ? fs::path("/tmp") : preferred;
}

// mkdtemp replaces the X's in place and creates the folder with mode 0700, so others have no
// access until someone widens it. An empty result means failure.
std::string FreshDirectory(const fs::path& under, const char* prefix) {
    std::string pattern = (under / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// A test that is not run by the super-user is already bound by file permissions, so there is
// nothing to drop.
bool DroppingPrivileges(const RunOptions& options) { return options.dropPrivileges && geteuid() == 0; }

// A copy of the program in a folder open to everyone, removed with the object.
class OpenCopy {
public:
    // Path() stays empty if the folder or the copy could not be made, and the caller must test it.
    // The folder is opened to others explicitly, because mkdtemp made it private to its owner.
    explicit OpenCopy(const std::string& program) {
        folder_ = FreshDirectory(OpenTemporaryFolder(), "vexolan-bin");
        if (folder_.empty()) return;
        std::error_code ec;
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec, ec);
        fs::path copy = fs::path(folder_) / fs::path(program).filename();
        if (fs::copy_file(program, copy, ec) && !ec) {
            fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec, ec);
            path_ = copy.string();
        }
    }
    ~OpenCopy() {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    OpenCopy(const OpenCopy&) = delete;
    OpenCopy& operator=(const OpenCopy&) = delete;
    const std::string& Path() const { return path_; }
private:
    std::string folder_;
    std::string path_;
};

// An inherited entry gives way to an extra one of the same name, so the program does not meet
// both. Built before the fork, since allocating memory in the child is not async-signal-safe.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
        if (!replaced) result.push_back(entry);
    }
    for (const auto& x : extra) result.push_back(x);
    return result;
}

// Points into the given strings, which must outlive the array and stay unchanged; the final null
// ends the list for execve.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Blocks SIGPIPE for the life of the object (restoring the old action after).
class IgnoreSigpipe {
public:
    IgnoreSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old_);
    }
    ~IgnoreSigpipe() { sigaction(SIGPIPE, &old_, nullptr); }
private:
    struct sigaction old_ {};
};

// The -1 makes a second call harmless, and it is also how Exchange knows that a stream is
// finished.
void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Feeds `input` to inFd and collects outFd and errFd until both reach end of
// file or the deadline passes. Returns false on timeout.
// When `watchFor` is not empty, `pid` is sent `signal` the first time `out`
// contains it, and `signalSent` is set.
struct Watch {
    std::string_view text;
    pid_t pid = -1;
    int signal = 0;
    bool sent = false;
};

// Descriptors closed here become -1 in the caller too. The loop ends when both outputs have ended,
// even if input is still unsent, since nobody may be left to read it.
bool Exchange(std::string_view firstInput, const std::function<bool(std::string&)>& moreInput,
              int& inFd, int& outFd, int& errFd, std::string& out, std::string& err,
              std::chrono::steady_clock::time_point deadline, Watch& watch) {
    std::string piece;
    std::string_view input = firstInput;
    std::size_t written = 0;
    // The next piece of input once all of the current one is written; false at the end.
    auto nextPiece = [&] {
        // Loops because a piece may be empty. `input` views `piece`, so `piece` may be refilled
        // only once all of it is written. While inFd is open there is thus at least one byte to
        // write, and false means that inFd must be closed.
        while (written >= input.size()) {
            if (!moreInput || !moreInput(piece)) return false;
            input = piece;
            written = 0;
        }
        return true;
    };
    // With no input at all the pipe is closed at once, so the program reads end of file instead of
    // waiting.
    if (!nextPiece()) CloseFd(inFd);
    char buffer[65536];
    while (outFd >= 0 || errFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[3];
        int count = 0;
        int inSlot = -1, outSlot = -1, errSlot = -1;
        // Only open descriptors are put into the array, packed from the front; a slot of -1 marks
        // a stream that is not polled in this round.
        if (inFd >= 0) { fds[count] = {inFd, POLLOUT, 0}; inSlot = count++; }
        if (outFd >= 0) { fds[count] = {outFd, POLLIN, 0}; outSlot = count++; }
        if (errFd >= 0) { fds[count] = {errFd, POLLIN, 0}; errSlot = count++; }
        int ready = poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
        // An interrupted poll just starts the round again, which also checks the deadline anew.
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        // Any event counts, errors included: when the reader has gone, the write fails with EPIPE
        // and inFd is closed below.
        if (inSlot >= 0 && fds[inSlot].revents != 0) {
            ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                CloseFd(inFd);  // the program no longer reads
            } else if (!nextPiece()) {
                CloseFd(inFd);
            }
        }
        auto drain = [&](int slot, int& fd, std::string& into) {
            // A hang-up is taken as an event as well; read then still delivers what is left in the
            // pipe and returns 0 only after that.
            if (slot < 0 || fds[slot].revents == 0) return;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) CloseFd(fd);
        };
        drain(outSlot, outFd, out);
        drain(errSlot, errFd, err);
        // The whole of `out` is searched, so a text split between two reads is found too.
        if (!watch.sent && !watch.text.empty() && out.find(watch.text) != std::string::npos) {
            // The child is reaped only after Exchange, so the pid still belongs to it here even if
            // it has already ended.
            kill(watch.pid, watch.signal);
            watch.sent = true;
        }
    }
    return true;
}

void DecodeStatus(int raw, RunResult& result) {
    if (WIFEXITED(raw)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        result.signaled = true;
        result.signal = WTERMSIG(raw);
    }
}

// Waits for the child until the deadline, then kills it.
void Reap(pid_t pid, RunResult& result, std::chrono::steady_clock::time_point deadline) {
    int raw = 0;
    rusage usage {};
    while (true) {
        // wait4 is used instead of waitpid because it also returns the child's resource usage,
        // from which the peak memory is taken.
        pid_t done = wait4(pid, &raw, WNOHANG, &usage);
        if (done == pid) break;
        // The child cannot be waited for; the result keeps its initial exit fields.
        if (done < 0 && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            // Blocks, but only until the SIGKILL has taken effect. The status decoded below then
            // reports that signal, unless the child ended just before it.
            wait4(pid, &raw, 0, &usage);
            break;
        }
        usleep(2000);
    }
    DecodeStatus(raw, result);
    // Linux gives this figure in kilobytes.
    result.maxResidentKb = usage.ru_maxrss;
}

}  // namespace

bool ProgramHasLineEditor() {
    const char* given = std::getenv("VEXOLAN_LINE_EDITING");
    // Any value but "0" means yes, the empty one included; the build's own setting counts only
    // when the variable is absent.
    if (given != nullptr) return std::string(given) != "0";
    return VEXOLAN_LINE_EDITING;
}

std::string ProgramPath() {
    // Another build of the program can be tried with the same tests.
    if (const char* other = std::getenv("VEXOLAN_PROGRAM"); other != nullptr && *other != '\0')
        return other;
#ifdef VEXOLAN_BINARY
    return VEXOLAN_BINARY;
#else
    return "vexolan";
#endif
}

// An empty string means that unprivileged runs are possible. The switch is tried in a child
// because it cannot be undone: the test process itself must remain super-user.
std::string UnprivilegedRunUnavailable() {
    if (geteuid() != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        bool dropped = setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
        _exit(dropped ? 0 : 1);
    }
    int raw = 0;
    if (pid < 0 || waitpid(pid, &raw, 0) != pid) return "cannot fork to try the switch to an unprivileged user";
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return {};
    return "the super-user cannot switch to the unprivileged uid/gid 65534 on this system, "
           "and file permissions do not bind the super-user";
}

uid_t UnprivilegedUid() { return geteuid() == 0 ? kNobody : geteuid(); }

// `check` runs in a forked copy, so what it changes in memory is lost to the test; only its true
// or false comes back, as exit code 0 or 1. Code 125 is kept for a failed switch of user.
ChildCheck CheckInUnprivilegedChild(const std::function<bool()>& check) {
    ChildCheck result;
    const bool root = geteuid() == 0;
    // The child gets a copy of the stdio buffers; text still waiting in them could be printed
    // twice if `check` flushes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        result.why = "cannot fork for the check";
        return result;
    }
    if (pid == 0) {
        // The groups go first and the uid last, because once uid 0 is given up the process may no
        // longer change its groups.
        if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
        _exit(check() ? 0 : 1);
    }
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            result.why = "lost the checking child";
            return result;
        }
    }
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 125) {
        result.why = "the super-user cannot switch to the unprivileged uid/gid 65534 on this system";
        return result;
    }
    result.ran = WIFEXITED(raw);
    result.passed = result.ran && WEXITSTATUS(raw) == 0;
    if (!result.ran) result.why = "the checking child ended by a signal";
    return result;
}

// Failures before the fork return early with a message in `err`. Later ones inside the child show
// as exit codes: 123 for a limit, 124 for the output file, 125 for the switch of user, 126 for the
// directory and 127 for execve.
RunResult RunProgram(std::string_view input, const RunOptions& options) {
    RunResult result;
    const bool dropping = DroppingPrivileges(options);
    bool fresh = options.workingDirectory.empty();
    result.directory = fresh ? FreshDirectory(dropping ? OpenTemporaryFolder() : fs::temp_directory_path(),
                                              "vexolan-run")
                             : options.workingDirectory;
    if (result.directory.empty()) {
        result.err = "cannot create a temporary directory";
        return result;
    }
    // Runs with the test's own rights before the child exists, so it can fill the directory or
    // change its owner and mode for an unprivileged run.
    if (options.prepare) options.prepare(result.directory);

    std::string program = options.program.empty() ? ProgramPath() : options.program;
    // Held until the function returns, so the copy is removed only after the child has been
    // reaped.
    std::optional<OpenCopy> openCopy;
    if (dropping) {
        openCopy.emplace(program);
        if (openCopy->Path().empty()) {
            result.err = "cannot copy the program to a folder open to others";
            return result;
        }
        program = openCopy->Path();
    }
    std::vector<std::string> environment = ChildEnvironment(options.environment);
    std::vector<char*> envp = PointerArray(environment);
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv = PointerArray(arguments);

    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        result.err = "cannot create pipes";
        return result;
    }
    IgnoreSigpipe ignoreSigpipe;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must not keep the write end of its own input pipe, or it would never read end
        // of file there.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        if (!options.stdoutPath.empty()) {
            // Opened before the switch of user and the chdir, so the test's rights apply and a
            // relative path starts from the test's directory. Standard output then no longer leads
            // to the pipe, and `out` stays empty.
            int file = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0) _exit(124);
            dup2(file, 1);
            close(file);
        }
        // The program must meet SIGPIPE as a user's shell leaves it.
        signal(SIGPIPE, SIG_DFL);
        // Ignored signals stay ignored across execve. This comes after the SIGPIPE reset, so
        // SIGPIPE may be in the list as well.
        for (int ignored : options.ignoredSignals) signal(ignored, SIG_IGN);
        for (const auto& [resource, value] : options.limits) {
            // Soft and hard limit are both set, so an unprivileged program cannot raise them
            // again. It is done before the switch of user, while a super-user test may still raise
            // a hard limit.
            rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (setrlimit(resource, &limit) != 0) _exit(123);
        }
        if (dropping) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
        }
        // Checked with the new user's rights after a switch, so a directory which that user may
        // not search ends the child with 126.
        if (chdir(result.directory.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The child's ends must be closed here: with outPipe[1] or errPipe[1] still open in the test,
    // the reads would never see end of file and each run would last until the deadline.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
    if (pid < 0) {
        CloseFd(inFd); CloseFd(outFd); CloseFd(errFd);
        result.err = "cannot fork";
        return result;
    }
    // Only the input needs this: a blocking write of a large piece would wait for the program to
    // read, while the program might be waiting for its own output to be drained. The outputs are
    // read only after poll has reported them.
    SetNonBlocking(inFd);
    // The hang guard, longer on a slow build or a busy machine.
    auto deadline = std::chrono::steady_clock::now() + Scaled(options.timeout);
    Watch watch{options.signalWhenSeen, pid, options.signalToSend, false};
    bool inTime = Exchange(input, options.moreInput, inFd, outFd, errFd, result.out, result.err, deadline,
                           watch);
    result.signalSent = watch.sent;
    CloseFd(inFd); CloseFd(outFd); CloseFd(errFd);
    // After a timeout in Exchange the deadline is set to now, so a child that is still running is
    // killed at the first look.
    Reap(pid, result, inTime ? deadline : std::chrono::steady_clock::now());
    result.timedOut = result.timedOut || !inTime;

    fs::path echoPath = fs::path(result.directory) / "Vexolan.Out";
    std::error_code ec;
    // Read after the child has been reaped, so the file is complete as far as that process wrote
    // it.
    if (fs::is_regular_file(echoPath, ec)) {
        result.echoExists = true;
        std::ifstream file(echoPath, std::ios::binary);
        std::ostringstream contents;
        contents << file.rdbuf();
        result.echo = contents.str();
    }
    if (fresh && !options.keepDirectory) {
        // A test may have made the directory read-only; give it back first.
        fs::permissions(result.directory, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(result.directory, ec);
    }
    return result;
}

// The search goes on behind the inserted line, so a placeholder inside the inserted text would not
// be expanded again.
std::string WithCreditLines(std::string_view transcript) {
    std::string text(transcript);
    const std::pair<std::string_view, std::string_view> lines[] = {
        {"<credit line 1>", kCreditLine1}, {"<credit line 2>", kCreditLine2}};
    for (const auto& [placeholder, line] : lines) {
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + line.size()))
            text.replace(at, placeholder.size(), line);
    }
    return text;
}

// Gives one part more than there are prompts, and parts may be empty: "a", prompt, "b", prompt
// becomes "a", "b" and "".
std::vector<std::string> SplitAtPrompts(std::string_view maskedTranscript) {
    std::vector<std::string> parts;
    std::string_view prompt(kMaskedPrompt);
    std::size_t from = 0;
    for (;;) {
        std::size_t at = maskedTranscript.find(prompt, from);
        if (at == std::string_view::npos) break;
        parts.emplace_back(maskedTranscript.substr(from, at - from));
        from = at + prompt.size();
    }
    parts.emplace_back(maskedTranscript.substr(from));
    return parts;
}

namespace {

// Length of a figure "-?[0-9]+" at `at` (with `decimals` == 2: "-?[0-9]+\.[0-9]{2}"),
// 0 when there is none.
std::size_t FigureLength(std::string_view text, std::size_t at, bool decimals) {
    // With decimals, "-12.345" gives 6, as the third decimal is not part of the figure, while
    // "12.3" gives 0 for want of a second one.
    std::size_t p = at;
    if (p < text.size() && text[p] == '-') ++p;
    std::size_t digits = p;
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
    if (p == digits) return 0;
    if (!decimals) return p - at;
    if (p + 3 > text.size() || text[p] != '.' || !std::isdigit(static_cast<unsigned char>(text[p + 1])) ||
        !std::isdigit(static_cast<unsigned char>(text[p + 2])))
        return 0;
    return p + 3 - at;
}

}  // namespace

// "T = 12.34  DT = 0.05 s" becomes "T = 0.00  DT = 0.00 s", and "MemAvail = 1024K" becomes
// "MemAvail = 0K". A time is masked only when both figures follow in this exact form; anything
// else is copied unchanged.
std::string MaskVarying(std::string_view text) {
    constexpr std::string_view kT = "T = ", kDT = "  DT = ", kMem = "MemAvail = ";
    std::string masked;
    std::size_t p = 0;
    while (p < text.size()) {
        if (text.substr(p, kT.size()) == kT) {
            std::size_t t = FigureLength(text, p + kT.size(), true);
            std::size_t afterT = p + kT.size() + t;
            if (t > 0 && text.substr(afterT, kDT.size()) == kDT) {
                std::size_t dt = FigureLength(text, afterT + kDT.size(), true);
                if (dt > 0) {
                    masked += "T = 0.00  DT = 0.00";
                    p = afterT + kDT.size() + dt;
                    continue;
                }
            }
        }
        if (text.substr(p, kMem.size()) == kMem) {
            std::size_t m = FigureLength(text, p + kMem.size(), false);
            if (m > 0) {
                masked += "MemAvail = 0";
                p += kMem.size() + m;
                continue;
            }
        }
        // No pattern starts here, so a single character is copied and the next position is tried.
        masked += text[p++];
    }
    return masked;
}

}  // namespace testsupport
