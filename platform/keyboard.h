// Keys pressed during a computation.
//
// When standard input is a terminal, keys are read without echo and without
// waiting, the terminal switched to non-canonical mode while a computation
// runs and restored before every line is read and on every way out (normal
// exit and every signal whose default action ends the program). When
// standard input is not a terminal no key is ever waiting, so piped lines are
// never taken for keys.
//
// KeyWaiting() is called once per product row and per quotient digit, so when
// nothing is waiting it costs a few nanoseconds: the terminal itself is asked
// at most about once a millisecond.
#pragma once
#include <string>

namespace platform {

constexpr int KeyReturn = 13;
constexpr int KeyEscape = 27;
constexpr int KeySpace  = 32;

bool KeyWaiting();
// Answers at once as many of the next n calls of KeyWaiting (at most n) as
// would answer "nothing waits" by the count-down alone, and returns how many
// that was; the call after them must be made as usual. For loops that poll
// once per step after the steps were done in one go.
unsigned SkipIdleKeyChecks(unsigned n);
// Reads one key, waiting for it. A key that sends several bytes counts by its
// last byte; RETURN counts as 13 whether the terminal sends CR or LF.
int ReadKey();

// Called by the line reader: the terminal goes back to canonical mode with echo.
void KeyboardLineMode();
// Restores the terminal's settings as they were at start (idempotent).
void RestoreTerminal();
// Installs the exit and signal handlers that restore the terminal.
void InstallTerminalGuards();

// From now on no key is ever waiting, also when standard input is a
// terminal: for the command-line mode, which nobody watches key by key.
void DetachKeyboard();

// Keys read as they come, without echo, the terminal in key mode from now
// on, but none of them opens the interrupt dialogue: ESC counts as any key.
// For the command line, where a key asks for a progress line and nothing
// else. Nothing happens when standard input is not a terminal.
void KeysForProgressOnly();

// Ctrl-C (SIGINT) as a request instead of an end (terminal.h's
// CatchInterrupts). A request is answered at the next poll as the keys ESC
// ESC: KeyWaiting says a key waits, ReadKey gives ESC, and once more ESC
// when the interrupt dialogue asks -- so the computation is aborted exactly
// as by the operator. While a key is awaited (the dialogue itself), Ctrl-C
// is ESC at once.
void CatchInterrupts(bool secondEnds);
// Interrupts since start (they are never uncounted).
int Interrupts();
// Drops a request not yet answered: one that came while a line was read
// belongs to that line (the line editor or the terminal discarded it).
void DiscardInterrupt();
// For the line editor: true once when a request came while it waited for a
// key; the request is then taken (the editor discards the line).
bool TakeInterruptWhileEditing();

// Scripted keyboard for tests. Each event makes `keys` waiting once
// KeyWaiting() has been asked `afterPolls` times since the script was set.
// ReadKey() takes queued keys in order; when the queue is empty it answers
// RETURN so a test can never hang.
void UseScriptedKeyboard();
void ScriptKeys(const std::string& keys, long afterPolls = 0);
void UseRealKeyboard();

}  // namespace platform
