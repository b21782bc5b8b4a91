// The command line: the prompt, the one-letter commands, the character
// substitutions and the hand-over of every other line to the evaluator; the
// echo file's switching; the program's orderly end.
//
// A line is a command when, after its leading blanks and with its first
// character upper-cased, it is exactly one of ? D E Q M N S T X. Every other
// non-empty line is upper-cased, has '.' '=' 'P' 'F' turned into '*' '+' '^'
// '!', and is evaluated; it is accepted only when the evaluator consumed all
// of it without an error message or an arithmetic warning.
//
// No line is ever dropped after an output error. The echo file can fail for
// good (a full disk, a file that went away): when it reports an error, the
// echo is closed with a line on the screen that says so, the dialogue never
// keeps writing into a file that takes nothing, and the next line is
// evaluated as usual -- in a batch run a dropped line would be a missing
// result. The screen itself is standard output: when it takes nothing (a full
// disk, a pipe whose reader ignores SIGPIPE) nobody sees the results any
// more, so the run ends before the next line is read, with a word on
// standard error and exit status 1. The screen is flushed at every line end,
// so its errors are seen at the line that caused them. Standard input that
// fails (it is a directory, or closed) ends the run the same way, with its
// own word: a read error is not the end of the input.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "expr/expr.h"
#include "expr/typed.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace {

// The longest line taken: a full working number written out as the program
// writes it (10,003 digits and 2,000 commas) fits with room to spare.
constexpr std::size_t kMaxLineBytes = 16384;

bool EchoOn() { return OutLast == 1; }

// Ends the run: the numbers released, the echo file closed, the terminal and
// its colours put back.
[[noreturn]] void EndProgram(int exitCode) {
    ReleaseNumbers();
    EchoFile.Close();
    platform::ResetColours();
    platform::RestoreTerminal();
    std::exit(exitCode);
}

// Straight to the descriptor: nothing of it may wait in a buffer.
void WriteToStandardError(const std::string& message) {
    for (std::size_t at = 0; at < message.size();) {
        ssize_t n = ::write(STDERR_FILENO, message.data() + at, message.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
}

// A screen that took nothing ends the run with a word on standard error.
void StopIfScreenFailed() {
    platform::Channel& screen = *OutChannels[0];
    if (!screen.ioError) return;
    std::string message = "vexolan: cannot write to standard output";
    if (screen.errorNumber != 0) message += std::string(": ") + std::strerror(screen.errorNumber);
    message += "\n";
    WriteToStandardError(message);
    EndProgram(1);
}

// Standard input that fails (a directory, a closed descriptor, a device
// error) is not the end of the input: the run ends with a word on standard
// error and status 1.
[[noreturn]] void StopAfterReadError(int errorNumber) {
    OutChannels[0]->Flush();
    std::string message = "vexolan: cannot read standard input";
    if (errorNumber != 0) message += std::string(": ") + std::strerror(errorNumber);
    WriteToStandardError(message + "\n");
    EndProgram(1);
}

void StopEcho() {
    OutLast = 0;
    OutChannels[1] = nullptr;
    EchoFile.Close();
}

// A write error on the echo file ends the echo, with a line on the screen.
void CloseEchoAfterWriteError() {
    if (!EchoOn() || !EchoFile.ioError) return;
    StopEcho();
    EchoFile.ioError = false;
    OutChannels[0]->Line("Cannot write to file: " + EchoName + ", echo closed");
}

void Prompt(const std::string& prompt) {
    // Back to line mode before the prompt shows: keys pressed during the
    // computation are dropped now, and what the user types once the prompt is
    // there reaches the line.
    platform::KeyboardLineMode();
    CloseEchoAfterWriteError();
    WriteAll("");
    WriteAll(prompt);
    WriteEvery("? ");
    // Every line end above was flushed, so an output that takes nothing has
    // shown it by now. The "? " itself goes out with the line read (a line
    // editor shows it as its own prompt).
    StopIfScreenFailed();
}

// The one entry point for the typed line: a bounded read from standard
// input. Returns the line; nullopt for a line longer than kMaxLineBytes (or
// than the terminal's line buffer takes), which has then been refused with a
// word and ?Reenter (a cut line would be a different number, so none is ever
// evaluated). At the end of the input the program ends as after Q; when
// standard input fails it ends with a word on standard error and status 1.
std::optional<std::string> ReadTypedLine() {
    platform::InputLine line = platform::ReadLine(kMaxLineBytes);
    const int readErrno = errno;
    // A Ctrl-C while the line was typed belonged to it: the line editor or
    // the terminal has discarded what was typed.
    platform::DiscardInterrupt();
    if (line.status == platform::LineStatus::EndOfInput || line.status == platform::LineStatus::Error) {
        // The "? " prompt is still open; end it so the file and the terminal
        // are left with a complete last line.
        WriteAll("");
        if (line.status == platform::LineStatus::Error) StopAfterReadError(readErrno);
        Quit();
    }
    if (EchoOn()) EchoFile.Line(line.text);
    if (line.status == platform::LineStatus::TooLong) {
        WriteAll("Line longer than " + std::to_string(line.limit) +
                 " characters, Command line discarded");
        WriteAll("?Reenter");
        return std::nullopt;
    }
    return std::move(line.text);
}

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Carries out the line if it is a command; false when it is not one.
bool RunCommand(const std::string& line) {
    if (line.size() != 1) return false;
    switch (line[0]) {
        case '?': ShowHelp(); return true;
        case 'D': Diag = true; return true;
        case 'E': ToggleEcho(); return true;
        case 'Q': Quit();
        case 'M': ForceMoreDiv = true; ForceSieve = false; return true;
        case 'N': Diag = false; ForceMoreDiv = false; ForceSieve = false; return true;
        case 'S': ForceMoreDiv = false; ForceSieve = true; return true;
        case 'T': FindUp = !FindUp; return true;
        case 'X':
            ModernMethods = !ModernMethods;
            WriteAll(ModernMethods ? "Modern methods on" : "Modern methods off");
            return true;
        default: return false;
    }
}

}  // namespace

namespace {

// Prompts until a line that is neither empty nor a command arrives, and
// returns it (with its leading blanks removed).
std::string ReadExpressionLine(const std::string& prompt) {
    for (;;) {
        Prompt(prompt);
        std::optional<std::string> typed = ReadTypedLine();
        if (!typed) continue;
        std::string line = std::move(*typed);
        SkipChars(line, 0);
        if (!line.empty()) line[0] = Upper(line[0]);
        bool command = RunCommand(line);
        CloseEchoAfterWriteError();
        if (!line.empty() && !command) return line;
    }
}

void WriteValue(const MPInt& n) {
    if (NotExact) WriteAll("One of your divides did not divide evenly");
    NumberLineEvery("= ", n);
}

}  // namespace

void GetNumber(MPInt& n, const std::string& prompt) {
    for (;;) {
        MPWarned = false;
        NotExact = false;
        StartDivisor->SetSmall(2);

        std::string line = ReadExpressionLine(prompt);
        WriteAll("");
        ReportTime("Get ready");
        TypedToExpression(line);
        WriteAll(line);
        LastLine = line;

        ExprEffects effects;
        const bool ok = AcceptTyped(line, n, effects);
        NotExact = effects.NotExact;
        StartDivisor->SetTo(effects.Start);
        if (ok) {
            WriteValue(n);
            return;
        }
        WriteAll("?Reenter");
    }
}

void ToggleEcho() {
    OutLast = (OutLast + 1) % 2;
    if (OutLast == 1) {
        std::string message;
        if (EchoFile.OpenAppend(EchoName)) {
            message = "Will append to file: " + EchoName;
        } else if (EchoFile.Create(EchoName)) {
            message = "Will create and write file: " + EchoName;
        } else {
            OutLast = 0;
            OutChannels[0]->Line("Cannot open or create file: " + EchoName + ", echo stays off");
            return;
        }
        EchoFile.ioError = false;
        OutChannels[1] = &EchoFile;
        WriteAll(message);
    } else {
        OutChannels[1] = nullptr;
        WriteAll("Closed file: " + EchoName);
        EchoFile.Close();
    }
}

void Quit() {
    OutChannels[0]->Flush();
    StopIfScreenFailed();
    EndProgram(0);
}
