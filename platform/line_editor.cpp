// Line editing and history at the terminal.
//
// The editor is the BSD editline library, driven through its own interface
// (histedit.h): one editor in emacs mode, with its history list, made at the
// first question whether lines are edited. The terminal state is shared with
// key mode and the guards of terminal.cpp: the editor switches the terminal to
// its own mode only inside el_gets, which is bracketed by BeginLineEdit and
// EndLineEdit, and it is told not to catch signals, so that the program's own
// guards restore the terminal on every way out, as they do in key mode. Keys
// typed during a computation were read in key mode and dropped when it ended,
// so the editor never sees them.
//
// The prompt: the dialogue writes "? " and then asks for a line. On a terminal
// the screen holds that open text back (ScreenChannel::HoldOpenLine) and the
// editor shows it as its own prompt, since it redraws the prompt whenever it
// redraws the line (a line recalled from the history, a long line wrapped).
//
// Home and End are bound for both forms terminals send: ESC [ H / ESC [ F and
// ESC O H / ESC O F (bound by the library) and ESC [ 1 ~ / ESC [ 4 ~ (the
// Linux console, screen and tmux) as well as ESC [ 7 ~ / ESC [ 8 ~ (rxvt).
//
// The editor reads its keys through ReadKeyByte: one byte per read, as the
// terminal's line input did, so nothing typed after the line end is taken.
// A change of the window's size (SIGWINCH) wakes the wait, and the editor is
// told the new width before the next key; a continue after a stop (SIGCONT)
// wakes it too, and the editor shows its line again: what the library would
// do itself if it caught signals.
//
// The history file is the program's own plain text, one line each, so that it
// can be read and trimmed by hand; it is written anew after every line, which
// costs little for 1000 lines of at most the input's length and keeps it
// whole if the program is killed. Two runs at the same time each write their own lines over the
// other's; the last to write wins.
#include "platform/line_editor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/terminal.h"

#if VEXOLAN_HAVE_LIBEDIT
#include <histedit.h>
#endif

namespace platform {

LineHistory::LineHistory(std::string path, std::size_t maxLines)
    : path_(std::move(path)), maxLines_(maxLines == 0 ? 1 : maxLines) {}

namespace {

// Closes the descriptor it holds on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now, for the error close reports on a file just written.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The file a save replaces, and the mode the new one gets: the path itself
// when nothing is there (mode 0600), the regular file there, or the regular
// file a symbolic link leads to. Nothing (false) for anything else, and for a
// file whose mode takes no writes from this user: its owner made it read-only.
bool FileToReplace(const std::string& path, std::string& target, mode_t& mode) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) return false;
        target = path;
        mode = 0600;
        return true;
    }
    target = path;
    if (S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return false;  // a link to nothing is left alone
        target = resolved;
        std::free(resolved);
    }
    struct stat file {};
    if (::stat(target.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    // The mode's write bits, read even by a user whom access() would let past.
    if ((file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0) return false;
    mode = file.st_mode & 0777;
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// The file is read in blocks, and a line is kept only while it is within the
// limit: beyond it the rest up to the next line end is skipped unkept, so a
// file of any size costs one block, one line and the kept lines. Only the
// file's end is read, as much as the bound of lines at their longest fills
// (16 MB): all of any history this program wrote, and a bounded time for a
// file of any size; a line cut by the start of that end is dropped as well.
// The open does not wait (a FIFO with no writer would hold it until one came),
// and what it opened is used only when it is a regular file.
void LineHistory::Load() {
    if (path_.empty()) return;
    FileDescriptor file(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) return;
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return;
    const off_t window = static_cast<off_t>(maxLines_ * (kMaxLineBytes + 2));  // a line, CR LF
    const bool fromTheMiddle = status.st_size > window;
    // From the byte before the window: the line it ends counts as too long,
    // skipped to its end, which for a window that starts a line is that byte.
    if (fromTheMiddle && ::lseek(file.Get(), status.st_size - window - 1, SEEK_SET) < 0) return;
    std::string line;
    bool tooLong = fromTheMiddle;
    auto endOfLine = [&] {
        if (!tooLong) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Add(line);
        }
        line.clear();
        tooLong = false;
    };
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.Get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* at = block;
        const char* const end = block + n;
        while (at < end) {
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char* pieceEnd = newline != nullptr ? newline : end;
            const std::size_t piece = static_cast<std::size_t>(pieceEnd - at);
            // One byte over the limit is room for the CR of a CR LF line end.
            if (!tooLong && line.size() + piece <= kMaxLineBytes + 1)
                line.append(at, piece);
            else
                tooLong = true;
            if (tooLong) line.clear();
            if (newline == nullptr) break;
            endOfLine();
            at = newline + 1;
        }
    }
    if (!line.empty() || tooLong) endOfLine();
}

bool LineHistory::Add(const std::string& line) {
    if (line.find_first_not_of(' ') == std::string::npos) return false;
    if (line.size() > kMaxLineBytes) return false;
    if (!lines_.empty() && lines_.back() == line) return false;
    lines_.push_back(line);
    while (lines_.size() > maxLines_) lines_.pop_front();
    return true;
}

// The new file is made by mkstemp, which creates a name that did not exist
// (O_CREAT | O_EXCL), so no file already there, a hard link to another file
// for one, is ever opened for writing; it gets the old file's mode before it
// takes the old one's place.
bool LineHistory::Save() const {
    if (path_.empty()) return false;
    std::string target;
    mode_t mode = 0600;
    if (!FileToReplace(path_, target, mode)) return false;
    std::string text;
    for (const std::string& line : lines_) {
        text += line;
        text += '\n';
    }
    std::string temporary = target + ".XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0) return false;
    bool ok = ::fchmod(file.Get(), mode) == 0 && WriteAll(file.Get(), text);
    if (!file.Close()) ok = false;
    if (ok && std::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

std::string HistoryPath() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    std::string path = home;
    if (path.back() != '/') path += '/';
    return path + ".vexolan_history";
}

#if VEXOLAN_HAVE_LIBEDIT

namespace {

// Lines are edited only where an editor can work: both ends a terminal, and
// one that can move its cursor.
bool TerminalCanEdit() {
    if (!terminal::StdinTerminal() || !terminal::StdoutTerminal()) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Where the library looks for the user's settings: $EDITRC, else
// $HOME/.editrc; empty for neither.
std::string EditorSettingsPath() {
    const char* named = std::getenv("EDITRC");
    if (named != nullptr && *named != '\0') return named;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return std::string(home) + "/.editrc";
}

// Opened without waiting, and asked what it is.
bool IsRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}

volatile sig_atomic_t windowResized = 0;

void OnWindowResize(int) { windowResized = 1; }

// Installed once, restarting interrupted calls, unless the signal was ignored
// at start; it only notes the change.
void WatchWindowSize() {
    struct sigaction old {};
    if (sigaction(SIGWINCH, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = OnWindowResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

// The editor's key reader: 1 and the key, 0 at the end of the input, -1 on
// an error. The wait is never restarted after a signal, so a resize wakes it.
int ReadKeyByte(EditLine* editor, wchar_t* key) {
    for (;;) {
        if (windowResized) {
            windowResized = 0;
            el_resize(editor);
        }
        // Back from a stop: the shell has written over the line, so it is
        // shown again, on a line of its own.
        if (terminal::TakeContinuedWhileEditing()) el_set(editor, EL_REFRESH);
        // Ctrl-C discards the line typed so far: the editor's kill-line key
        // (Ctrl-U) stands for it. SIGINT is held back from the look at the
        // pending mark until the wait has begun (ppoll lets it in
        // atomically), so a Ctrl-C that comes while a key is being handled
        // is taken at once, not when the next key comes.
        sigset_t interrupt, previous;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
        if (TakeInterruptWhileEditing()) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            *key = 0x15;
            return 1;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = ::ppoll(&p, 1, nullptr, &previous);
        const int wait_error = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (ready < 0) {
            if (wait_error == EINTR) continue;
            return -1;
        }
        unsigned char byte = 0;
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) {
            *key = static_cast<wchar_t>(byte);
            return 1;
        }
        if (n == 0) return 0;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}

class Editor {
public:
    Editor() : history_(HistoryPath()) {
        editor_ = el_init("vexolan", stdin, stdout, stderr);
        list_ = history_init();
        if (editor_ == nullptr || list_ == nullptr) return;
        HistEvent event;
        ::history(list_, &event, H_SETSIZE, static_cast<int>(LineHistory::kMaxLines));
        el_set(editor_, EL_EDITOR, "emacs");
        el_set(editor_, EL_SIGNAL, 0);
        el_set(editor_, EL_HIST, ::history, list_);
        el_set(editor_, EL_CLIENTDATA, this);
        el_set(editor_, EL_PROMPT, &Editor::PromptOf);
        el_set(editor_, EL_GETCFN, &ReadKeyByte);
        WatchWindowSize();
        el_set(editor_, EL_BIND, "\033[1~", "ed-move-to-beg", nullptr);
        el_set(editor_, EL_BIND, "\033[4~", "ed-move-to-end", nullptr);
        el_set(editor_, EL_BIND, "\033[7~", "ed-move-to-beg", nullptr);
        el_set(editor_, EL_BIND, "\033[8~", "ed-move-to-end", nullptr);
        el_set(editor_, EL_BIND, "\033[3~", "ed-delete-next-char", nullptr);
        // The user's own key bindings, from ~/.editrc, as other programs
        // built on this library read them; only from a regular file, since
        // the library's own open would wait for a FIFO's writer.
        const std::string bindings = EditorSettingsPath();
        if (!bindings.empty() && IsRegularFile(bindings)) el_source(editor_, bindings.c_str());
        history_.Load();
        for (const std::string& line : history_.Lines())
            ::history(list_, &event, H_ENTER, line.c_str());
        ready_ = true;
    }
    ~Editor() {
        if (editor_ != nullptr) el_end(editor_);
        if (list_ != nullptr) history_end(list_);
    }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    bool Ready() const { return ready_; }

    std::optional<std::string> Read(const std::string& prompt, bool& failed) {
        prompt_ = prompt;
        int count = 0;
        terminal::BeginLineEdit();
        const char* text = el_gets(editor_, &count);
        terminal::EndLineEdit();
        failed = text == nullptr && count < 0;
        if (text == nullptr) return std::nullopt;
        std::string line(text, count > 0 ? static_cast<std::size_t>(count) : 0);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        Remember(line);
        return line;
    }

private:
    static const char* PromptOf(EditLine* editor) {
        void* data = nullptr;
        el_get(editor, EL_CLIENTDATA, &data);
        return static_cast<Editor*>(data)->prompt_.c_str();
    }

    void Remember(const std::string& line) {
        if (!history_.Add(line)) return;
        HistEvent event;
        ::history(list_, &event, H_ENTER, line.c_str());
        history_.Save();
    }

    EditLine* editor_ = nullptr;
    History* list_ = nullptr;
    LineHistory history_;
    std::string prompt_;
    bool ready_ = false;
};

// Made on first use and never destroyed: the guards may still run at exit.
Editor& TheEditor() {
    static Editor* editor = new Editor;
    return *editor;
}

}  // namespace

bool LineEditing() {
    static const bool editing = TerminalCanEdit() && TheEditor().Ready();
    return editing;
}

std::optional<std::string> ReadWithEditor(const std::string& prompt, bool& failed) {
    failed = false;
    if (!LineEditing()) return std::nullopt;
    return TheEditor().Read(prompt, failed);
}

#else  // built without the line editor library

bool LineEditing() { return false; }

std::optional<std::string> ReadWithEditor(const std::string&, bool& failed) {
    failed = true;
    return std::nullopt;
}

#endif

}  // namespace platform
