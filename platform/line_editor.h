// Line editing and history at the terminal.
//
// When standard input and output are both a terminal that can move its
// cursor, and the program was built with the line editor library, a line is
// typed with the usual keys: the arrows, Home and End, Ctrl-A and Ctrl-E,
// backspace and delete, and up and down through the lines typed before, also
// in earlier runs. Everywhere else (piped input, a file, a dumb terminal, a
// build without the library) lines are read as before, and nothing here is
// used.
//
// The history is a plain text file, one line per line typed, the last 1000 of
// them: $HOME/.vexolan_history. Without HOME, or when the file cannot be
// written, lines are still remembered for the run, and nothing is said.
// Only a regular file is read or replaced: anything else at that path (a
// FIFO, a device, a directory) is left alone, and so is a file whose mode
// takes no writes. A symbolic link is followed: its target is read and
// replaced, the link staying as it is; a link to nothing is left alone.
// Lines longer than the input takes are dropped when the file is read, and
// of a file longer than its bound of lines at their longest only that much
// of its end is read.
#pragma once
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace platform {

// The lines typed before, bounded, kept in a file between runs.
class LineHistory {
public:
    static constexpr std::size_t kMaxLines = 1000;
    // The longest line kept: the longest the prompt takes as input.
    static constexpr std::size_t kMaxLineBytes = 16384;

    // An empty path keeps the lines for the run only.
    explicit LineHistory(std::string path, std::size_t maxLines = kMaxLines);

    // Takes the last lines of the file, in memory bounded by the two limits
    // whatever the file holds; a missing or unreadable file, or a path that
    // is not a regular file, gives none, at once.
    void Load();
    // Adds a line at the end, dropping the oldest beyond the bound. A line of
    // blanks only, a line longer than kMaxLineBytes, and a line equal to the
    // last one, are not added (false).
    bool Add(const std::string& line);
    // Writes every line to the file, through a file made new beside it and
    // renamed over the old, so that a run ended half-way never leaves half a
    // history and no other file is ever opened for writing. False when it
    // was not written (no path, a directory that takes no files, a path that
    // is not a regular file, a file whose mode takes no writes).
    bool Save() const;

    const std::deque<std::string>& Lines() const { return lines_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::size_t maxLines_;
    std::deque<std::string> lines_;
};

// $HOME/.vexolan_history; empty when HOME is unset or empty.
std::string HistoryPath();

// True when lines are read through the line editor (see above). Decided once.
bool LineEditing();

// Reads one line through the line editor, with `prompt` shown before the
// cursor, and adds it to the history. nullopt at the end of the input
// (Ctrl-D on an empty line) and when reading failed; `failed` tells which.
std::optional<std::string> ReadWithEditor(const std::string& prompt, bool& failed);

}  // namespace platform
