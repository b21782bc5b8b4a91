// The command line: the prompt, the one-letter commands, the character
// substitutions and the hand-over of every other line to the evaluator; the
// echo file's switching; the program's orderly end.
//
// A line is a command when, after its leading blanks and with its first
// character upper-cased, it is exactly one of ? D E Q M N S T. Every other
// non-empty line is upper-cased, has '.' '=' 'P' 'F' turned into '*' '+' '^'
// '!', and is evaluated; it is accepted only when the evaluator consumed all
// of it without an error message or an arithmetic warning.
//
// Input and output errors never end the program. An error while writing to
// a channel or reading the keyboard makes the next non-empty line be dropped
// without a word (the user sees the prompt again and types anew). The echo
// file is the one channel that can fail for good (a full disk, a file that
// went away): when it reports an error, the echo is closed with a line on the
// screen, so the dialogue never keeps writing into a file that takes nothing.
#include <cctype>
#include <cstdlib>
#include <optional>

#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "expr/expr.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace {

constexpr int kMaxLineChars = 128;

// An input or output error seen since the last line was checked.
bool errorPending = false;

bool EchoOn() { return OutLast == 1; }

// Collects the error flags of the channels and the keyboard into errorPending
// and clears them at their source.
void CollectIoErrors() {
    platform::Channel* channels[] = {OutChannels[0], &EchoFile};
    for (platform::Channel* channel : channels) {
        if (channel != nullptr && channel->ioError) {
            errorPending = true;
            channel->ioError = false;
        }
    }
    if (platform::ReadError()) {
        errorPending = true;
        platform::ClearReadError();
    }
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
    errorPending = true;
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
}

// Reads the next line; at the end of the input the program ends as after Q.
std::string ReadTypedLine() {
    std::optional<std::string> line = platform::ReadLine(kMaxLineChars);
    if (!line) {
        // The "? " prompt is still open; end it so the file and the terminal
        // are left with a complete last line.
        WriteAll("");
        Quit();
    }
    if (EchoOn()) EchoFile.Line(*line);
    return *line;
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
        default: return false;
    }
}

void Substitute(std::string& line) {
    for (char& c : line) {
        c = Upper(c);
        switch (c) {
            case '.': c = '*'; break;
            case '=': c = '+'; break;
            case 'P': c = '^'; break;
            case 'F': c = '!'; break;
            default: break;
        }
    }
}

// Prompts until a line that is neither empty nor a command arrives, and
// returns it (with its leading blanks removed).
std::string ReadExpressionLine(const std::string& prompt) {
    for (;;) {
        Prompt(prompt);
        std::string line = ReadTypedLine();
        SkipChars(line, 0);
        if (!line.empty()) line[0] = Upper(line[0]);
        bool command = RunCommand(line);
        CloseEchoAfterWriteError();
        if (line.empty()) continue;
        CollectIoErrors();
        if (errorPending) {
            errorPending = false;
            continue;
        }
        if (!command) return line;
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
        Substitute(line);
        WriteAll(line);
        LastLine = line;

        ExprEffects effects;
        bool ok = ParseExpression(line, n, effects);
        NotExact = effects.NotExact;
        StartDivisor->SetTo(effects.Start);
        if (!line.empty())
            ParseError(std::string("Unkown Operation, Command line discarded: ") + kMarker, line);
        if (MPWarned) ok = false;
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
    ReleaseNumbers();
    EchoFile.Close();
    OutChannels[0]->Flush();
    platform::ResetColours();
    platform::RestoreTerminal();
    std::exit(0);
}
