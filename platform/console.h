// The console: colours, clearing the screen and reading a line.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// PC colour numbers, as the dialogue names them: 14 yellow, 1 blue.
void SetTextColour(int pcColour);
void SetBackgroundColour(int pcColour);
void ClearScreen();
// Puts the terminal's own colours back (called on every way out).
void ResetColours();

// What one line read brought. For a Line, `text` is the line (without its
// line end and a CR before it). For a TooLong line, which is not kept, `text`
// is how it is shown: its first kShownOfLongLine bytes and "..."; `limit` is
// the longest line that the read could take.
enum class LineStatus { Line, TooLong, EndOfInput, Error };
struct InputLine {
    LineStatus status = LineStatus::EndOfInput;
    std::string text;
    std::size_t limit = 0;
};
constexpr std::size_t kShownOfLongLine = 64;
// The line buffer of the terminal's canonical mode, line end included
// (Linux's N_TTY_BUF_SIZE).
constexpr std::size_t kTerminalLineBytes = 4096;

// Reads one line of at most `maxBytes` bytes from standard input, in bounded
// memory: a longer line is read to its end and dropped, and reported as
// TooLong. On a terminal the line editor serves (line_editor.h), or where it
// cannot, the terminal's own line editing; the terminal's line buffer holds
// kTerminalLineBytes bytes and silently drops what is typed beyond, so then
// a line that fills it is TooLong as well (`limit` then says
// kTerminalLineBytes - 2, the longest line known to be whole). When
// standard input is not a terminal the line read (or the shown form of one
// too long) is also written to the screen followed by a line end, as a
// terminal would have shown it. A last line without a line end counts as a
// line; EndOfInput comes when nothing more is there. Error when the read
// failed (and `ReadError()` is set).
InputLine ReadLine(std::size_t maxBytes);
bool ReadError();
void ClearReadError();

// Tests may supply the lines instead of standard input.
void UseScriptedLines(const std::string& lines);  // '\n' separated
void UseRealLines();

// True when standard input / output is a terminal.
bool StdinIsTerminal();
bool StdoutIsTerminal();

}  // namespace platform
