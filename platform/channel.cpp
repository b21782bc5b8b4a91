// The screen and the text files.
//
// The screen is standard output through stdio, flushed at every line end
// wherever it goes. At a terminal that shows progress lines at once; into a
// pipe or a file it means that every completed line is out before the
// program can be stopped (a `timeout`, a kill, a crash), so a batch run that
// was cut short still holds every result it had printed. A line end costs
// one write(2) then; the program prints a few lines per step of minutes of
// arithmetic, so the cost does not show. Within a line stdio still buffers,
// so a long number goes out in few writes.
//
// A text file is opened with open(2) so that the flags say exactly what may
// happen to it: appending never creates (O_APPEND without O_CREAT), creating
// never truncates (O_CREAT without O_TRUNC), and every write lands at the end
// whatever else wrote to the file. The stream is line-buffered, so a write
// error (a full disk) is seen at the line that caused it and a log stays
// complete up to the last line even if the program is killed.
//
// No write error ends the program here; each sets `ioError` (and the errno in
// `errorNumber`) for the dialogue to act on, and the stream's own error state
// is cleared so that later writes are tried anew.
#include "platform/channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/line_editor.h"

namespace platform {

void ScreenChannel::Put(std::string_view text) {
    if (text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        ioError = true;
        errorNumber = errno;
        std::clearerr(stdout);
    }
}

void ScreenChannel::Write(std::string_view text) {
    if (text.empty()) return;
    std::size_t lastEnd = text.rfind('\n');
    if (!holdOpenLine_) {
        Put(text);
    } else if (lastEnd == std::string_view::npos) {
        openLine_.append(text);
        return;
    } else {
        Put(openLine_);
        openLine_.clear();
        Put(text.substr(0, lastEnd + 1));
        openLine_.assign(text.substr(lastEnd + 1));
    }
    if (lastEnd != std::string_view::npos) Flush();
}

void ScreenChannel::HoldOpenLine(bool hold) {
    if (!hold) Flush();
    holdOpenLine_ = hold;
}

std::string ScreenChannel::TakeOpenLine() {
    std::string taken;
    taken.swap(openLine_);
    return taken;
}

void ScreenChannel::Flush() {
    Put(openLine_);
    openLine_.clear();
    if (std::fflush(stdout) != 0) {
        ioError = true;
        errorNumber = errno;
        std::clearerr(stdout);
    }
}

ScreenChannel& Screen() {
    // Never destroyed: the exit and signal guards may still write to it while
    // static objects are being torn down.
    static ScreenChannel* screen = [] {
        auto* made = new ScreenChannel;
        if (LineEditing()) {
            made->HoldOpenLine(true);
            // Text held back at the end is still written.
            std::atexit([] { Screen().Flush(); });
        }
        return made;
    }();
    return *screen;
}

namespace {

std::FILE* OpenStream(const std::string& name, int flags) {
    // O_NONBLOCK only for the open itself: a FIFO without a reader then
    // fails at once instead of blocking the program for ever.
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IOLBF, BUFSIZ);
    return file;
}

}  // namespace

bool FileChannel::OpenAppend(const std::string& name) {
    Close();
    file_ = OpenStream(name, 0);
    return file_ != nullptr;
}

bool FileChannel::Create(const std::string& name) {
    Close();
    file_ = OpenStream(name, O_CREAT);
    return file_ != nullptr;
}

void FileChannel::Close() {
    if (file_ == nullptr) return;
    if (std::fclose(file_) != 0) ioError = true;
    file_ = nullptr;
}

void FileChannel::Write(std::string_view text) {
    if (file_ == nullptr || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::ferror(file_)) {
        ioError = true;
        errorNumber = errno;
        std::clearerr(file_);
    }
}

void FileChannel::Flush() {
    if (file_ == nullptr) return;
    if (std::fflush(file_) != 0) {
        ioError = true;
        errorNumber = errno;
        std::clearerr(file_);
    }
}

}  // namespace platform
