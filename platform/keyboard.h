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
// Reads one key, waiting for it. A key that sends several bytes counts by its
// last byte; RETURN counts as 13 whether the terminal sends CR or LF.
int ReadKey();

// Called by the line reader: the terminal goes back to canonical mode with echo.
void KeyboardLineMode();
// Restores the terminal's settings as they were at start (idempotent).
void RestoreTerminal();
// Installs the exit and signal handlers that restore the terminal.
void InstallTerminalGuards();

// Scripted keyboard for tests. Each event makes `keys` waiting once
// KeyWaiting() has been asked `afterPolls` times since the script was set.
// ReadKey() takes queued keys in order; when the queue is empty it answers
// RETURN so a test can never hang.
void UseScriptedKeyboard();
void ScriptKeys(const std::string& keys, long afterPolls = 0);
void UseRealKeyboard();

}  // namespace platform
