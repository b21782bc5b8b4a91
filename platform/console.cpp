// The console: colours, clearing the screen and reading a line.
//
// Colours are ANSI SGR sequences, written only when standard output is a
// terminal. PC colour numbers map onto the eight ANSI colours: the low three
// bits name the colour in the order black, blue, green, cyan, red, magenta,
// brown, grey (ANSI orders them black, red, green, yellow, blue, magenta,
// cyan, white), and bit 3 selects the bright variant (90+ for text, 100+ for
// the background). So 14, yellow, is bright brown: SGR 93; 1, blue, is 44.
//
// On a terminal that the line editor serves, it reads the line (see
// line_editor.h). Otherwise a line is read straight from file descriptor 0.
// On a terminal the terminal's canonical mode edits the line, and it is read
// a byte at a time, so nothing typed after the line end is taken from the
// terminal. The terminal keeps at
// most kTerminalLineBytes - 1 bytes of a line and drops the rest of a longer
// one without a word; since what came after the cut cannot be known, a line
// that fills the buffer counts as too long. From a pipe or file it
// is read in blocks of 4 KB; nothing else reads a standard input that is not
// a terminal. A CR before the line end (a file written elsewhere) is dropped.
//
// Memory stays bounded whatever comes: at most the limit and one byte (room
// for the CR) are kept of a line. A line that grows past that is no longer
// kept; only its first bytes are, for showing, and the rest is read and
// thrown away up to the line end, so a line of hundreds of megabytes costs
// no more memory than one of the limit. Such a line is reported as too long,
// never cut to the limit: a cut line would be a different number.
#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/channel.h"
#include "platform/keyboard.h"
#include "platform/line_editor.h"
#include "platform/terminal.h"

namespace platform {
namespace {

constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int textColour = -1;        // PC colour numbers as last set, -1 for none
int backgroundColour = -1;
bool readError = false;

// All state is constant-initialised, so the console works even when it is
// used while static objects are still being constructed.
constinit bool scriptedLines = false;
constinit std::vector<std::string> scriptLines;
constinit std::size_t nextScriptLine = 0;

// Blocks of a standard input that is not a terminal, not yet handed out; made
// on first use, since a string cannot be constant-initialised everywhere.
std::string& PipeBuffer() {
    static std::string buffer;
    return buffer;
}
constinit bool pipeEnded = false;

void ApplyColours() {
    if (!terminal::StdoutTerminal()) return;
    std::string sequence = "\x1b[0";
    char part[16];
    if (textColour >= 0) {
        int base = (textColour & 8) ? 90 : 30;
        std::snprintf(part, sizeof part, ";%d", base + kAnsiOrder[textColour & 7]);
        sequence += part;
    }
    if (backgroundColour >= 0) {
        int base = (backgroundColour & 8) ? 100 : 40;
        std::snprintf(part, sizeof part, ";%d", base + kAnsiOrder[backgroundColour & 7]);
        sequence += part;
    }
    sequence += "m";
    terminal::NoteColours(sequence);  // before the write, so a signal resets them
    Screen().Write(sequence);
}

// One read(2) that retries on EINTR and waits when the descriptor was left
// non-blocking. Returns the count, 0 at end of input, -1 on error.
ssize_t ReadSome(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        return -1;
    }
}

enum class LineEnd { Newline, EndOfInput, Error };

// A line as it is read: the bytes kept, and whether more came than may be
// kept. Once it has, only the head that shows it is kept (a few bytes over
// kShownOfLongLine, so that a UTF-8 character at the cut can be told whole).
class BoundedLine {
public:
    explicit BoundedLine(std::size_t keep) : keep_(keep) {}
    void Append(const char* bytes, std::size_t count) {
        if (count == 0) return;
        received_ += count;
        if (!tooLong_ && count <= keep_ - text_.size()) {
            text_.append(bytes, count);
            return;
        }
        if (!tooLong_) {
            tooLong_ = true;
            if (text_.size() > kHeadBytes) text_.resize(kHeadBytes);
        }
        std::size_t room = kHeadBytes - text_.size();
        text_.append(bytes, std::min(count, room));
    }
    bool Received() const { return received_ > 0; }
    bool TooLong() const { return tooLong_; }
    // All of the line is kept (which for a line too long means it was short
    // enough to be kept whole as its head).
    bool Whole() const { return received_ == text_.size(); }
    std::string& Text() { return text_; }
private:
    static constexpr std::size_t kHeadBytes = kShownOfLongLine + 4;
    std::size_t keep_;
    std::string text_;
    bool tooLong_ = false;
    std::size_t received_ = 0;
};

// Reads up to and including the next '\n' into `line` (without the '\n').
LineEnd ReadRawLine(BoundedLine& line) {
    if (terminal::StdinTerminal()) {
        for (;;) {
            char c;
            ssize_t n = ReadSome(&c, 1);
            if (n < 0) return LineEnd::Error;
            if (n == 0) return LineEnd::EndOfInput;
            if (c == '\n') return LineEnd::Newline;
            line.Append(&c, 1);
        }
    }
    std::string& pipeBuffer = PipeBuffer();
    for (;;) {
        std::size_t at = pipeBuffer.find('\n');
        if (at != std::string::npos) {
            line.Append(pipeBuffer.data(), at);
            pipeBuffer.erase(0, at + 1);
            return LineEnd::Newline;
        }
        line.Append(pipeBuffer.data(), pipeBuffer.size());
        pipeBuffer.clear();
        if (pipeEnded) return LineEnd::EndOfInput;
        char block[4096];
        ssize_t n = ReadSome(block, sizeof block);
        if (n < 0) return LineEnd::Error;
        if (n == 0) pipeEnded = true;
        pipeBuffer.append(block, static_cast<std::size_t>(n));
    }
}

// The line through the line editor, which shows `prompt` before it.
LineEnd ReadEditedLine(const std::string& prompt, BoundedLine& line) {
    bool failed = false;
    std::optional<std::string> edited = ReadWithEditor(prompt, failed);
    if (!edited) return failed ? LineEnd::Error : LineEnd::EndOfInput;
    line.Append(edited->data(), edited->size());
    return LineEnd::Newline;
}

// Cuts the text to at most `maxBytes` without splitting a UTF-8 character.
void Limit(std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return;
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    text.resize(cut);
}

// The form in which a line too long to keep is shown.
std::string ShownOfTooLong(std::string head) {
    Limit(head, kShownOfLongLine);
    return head + "...";
}

void EchoAsTyped(const std::string& line) {
    Screen().Write(line);
    Screen().Write("\n");
}

}  // namespace

void SetTextColour(int pcColour) {
    textColour = pcColour & 15;
    ApplyColours();
}

void SetBackgroundColour(int pcColour) {
    backgroundColour = pcColour & 15;
    ApplyColours();
}

void ClearScreen() {
    if (!terminal::StdoutTerminal()) return;
    Screen().Write("\x1b[H\x1b[2J");
    Screen().Flush();
}

void ResetColours() {
    Screen().Flush();
    terminal::ResetColoursNow();
    textColour = -1;
    backgroundColour = -1;
}

InputLine ReadLine(std::size_t maxBytes) {
    // The line editor shows the text before the cursor ("? ") itself.
    const bool edit = !scriptedLines && LineEditing();
    const std::string editPrompt = edit ? Screen().TakeOpenLine() : std::string();
    Screen().Flush();
    // When the terminal's canonical mode reads the line, it cuts what does
    // not fit its buffer, so no longer line is known whole.
    if (!scriptedLines && !edit && terminal::StdinTerminal())
        maxBytes = std::min(maxBytes, kTerminalLineBytes - 2);
    // One byte more than the limit, for a CR that is dropped at the end.
    BoundedLine line(maxBytes + 1);
    if (scriptedLines) {
        if (nextScriptLine >= scriptLines.size()) return {LineStatus::EndOfInput, {}};
        const std::string& scripted = scriptLines[nextScriptLine++];
        line.Append(scripted.data(), scripted.size());
    } else {
        KeyboardLineMode();
        LineEnd end = edit ? ReadEditedLine(editPrompt, line) : ReadRawLine(line);
        if (end == LineEnd::Error) {
            // A failing standard input does not heal; carrying on would
            // prompt for ever, so it ends the input like end of file.
            readError = true;
            return {LineStatus::Error, {}};
        }
        if (end == LineEnd::EndOfInput && !line.Received()) return {LineStatus::EndOfInput, {}};
    }
    InputLine result;
    result.limit = maxBytes;
    std::string& text = line.Text();
    if (line.Whole() && !text.empty() && text.back() == '\r') text.pop_back();
    if (line.TooLong() || text.size() > maxBytes) {
        result.status = LineStatus::TooLong;
        result.text = ShownOfTooLong(std::move(text));
    } else {
        result.status = LineStatus::Line;
        result.text = std::move(text);
    }
    if (scriptedLines || !terminal::StdinTerminal()) EchoAsTyped(result.text);
    return result;
}

bool ReadError() { return readError; }
void ClearReadError() { readError = false; }

void UseScriptedLines(const std::string& lines) {
    scriptedLines = true;
    scriptLines.clear();
    nextScriptLine = 0;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        scriptLines.push_back(lines.substr(start, end - start));
        start = end + 1;
    }
}

void UseRealLines() {
    scriptedLines = false;
    scriptLines.clear();
    nextScriptLine = 0;
}

bool StdinIsTerminal() { return terminal::StdinTerminal(); }
bool StdoutIsTerminal() { return terminal::StdoutTerminal(); }

}  // namespace platform
