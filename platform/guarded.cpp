// The program's body, run so that no exception escapes main.
//
// An exception that reached the end of main would end the program through
// std::terminate and abort: a core dump instead of a word, and with the
// terminal left in key mode if the abort's own guard did not run first. Here
// it is caught instead, the terminal is put back, and the cause is said on
// standard error. Most likely it is a bad_alloc, when the system has no
// memory left, so nothing on this path allocates: the line is written with
// write(2) from the texts as they are.
#include "platform/guarded.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>

#include "platform/channel.h"
#include "platform/terminal.h"

namespace platform {
namespace {

void WriteError(const char* text) {
    std::size_t size = std::strlen(text);
    while (size > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void EndWork(const char* cause) {
    // What the program wrote stands before the word that ends it.
    Screen().Flush();
    terminal::ResetColoursNow();
    terminal::RestoreSettings();
    WriteError("vexolan: ");
    WriteError(cause);
    WriteError("\n");
}

}  // namespace

int RunGuarded(const std::function<void()>& body) {
    try {
        body();
        return 0;
    } catch (const std::bad_alloc&) {
        EndWork("out of memory");
    } catch (const std::exception& error) {
        EndWork(error.what());
    } catch (...) {
        EndWork("unexpected failure");
    }
    return 1;
}

}  // namespace platform
