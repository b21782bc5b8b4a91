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

    // An empty path keeps the lines for the run only.
    explicit LineHistory(std::string path, std::size_t maxLines = kMaxLines);

    // Takes the last lines of the file; a missing or unreadable file gives none.
    void Load();
    // Adds a line at the end, dropping the oldest beyond the bound. A line of
    // blanks only, and a line equal to the last one, are not added (false).
    bool Add(const std::string& line);
    // Writes every line to the file, through a new file renamed over the old,
    // so that a run ended half-way never leaves half a history. False when it
    // could not be written (no path, a directory that takes no files).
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
