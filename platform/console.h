// The console: colours, clearing the screen and reading a line.
#pragma once
#include <optional>
#include <string>

namespace platform {

// PC colour numbers, as the dialogue names them: 14 yellow, 1 blue.
void SetTextColour(int pcColour);
void SetBackgroundColour(int pcColour);
void ClearScreen();
// Puts the terminal's own colours back (called on every way out).
void ResetColours();

// Reads one line of at most `maxChars` characters (the rest of a longer line
// is dropped). On a terminal the line editor serves (line_editor.h), or where
// it cannot, the terminal's own line editing; when
// standard input is not a terminal the line read is also written to the screen
// followed by a line end, as a terminal would have shown it. Returns nullopt at
// end of input. Sets `ReadError()` when the read failed.
std::optional<std::string> ReadLine(int maxChars);
bool ReadError();
void ClearReadError();

// Tests may supply the lines instead of standard input.
void UseScriptedLines(const std::string& lines);  // '\n' separated
void UseRealLines();

// True when standard input / output is a terminal.
bool StdinIsTerminal();
bool StdoutIsTerminal();

}  // namespace platform
