// The terminal behind standard input and output: its modes, the colours set
// on it, and the guards that put both back on every way out.
//
// Internal to the platform layer; the console, the keyboard and the screen
// share this state. Everything a signal handler touches is a plain static
// (sig_atomic_t flags, a termios copy, fixed byte strings), so the handlers
// use only async-signal-safe calls: tcsetattr, write, sigaction, raise.
#pragma once
#include <signal.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform::terminal {

bool StdinTerminal();   // isatty(0), asked once
bool StdoutTerminal();  // isatty(1), asked once

// Key mode: non-canonical, no echo, signals kept (Ctrl-C still interrupts).
// Entering saves the terminal's own settings the first time and installs the
// guards. Leaving puts the saved settings back and discards keys typed but not
// read: they were typed without echo, so they must not turn up unseen in the
// next line. Both do nothing when standard input is not a terminal.
void EnterKeyMode();
void LeaveKeyMode();
bool InKeyMode();
// The saved settings back without touching the input queue (idempotent).
void RestoreSettings();

// A line editor sets the terminal to its own mode while it reads a line and
// back when the line is done. BeginLineEdit switches the echo off before the
// editor starts, EndLineEdit puts the saved settings back after it (without
// touching the input queue). Between the two the guards put the saved
// settings back on every way out, and a stop (SIGTSTP) takes the editor's
// mode along, to be set again when the program continues.
void BeginLineEdit();
void EndLineEdit();
// True once after the program continued from a stop that came while a line
// was edited: the editor then shows its line again.
bool TakeContinuedWhileEditing();

// The colours last set on the screen, as one escape sequence; remembered so
// that they can be reset on the way out and set again after a suspension.
void NoteColours(std::string_view sequence);
bool ColoursSet();
// Writes the reset sequence (SGR 0) straight to standard output when colours
// were set, and forgets them.
void ResetColoursNow();

// atexit and signal handlers: every signal whose default action ends the
// program (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGSEGV, SIGABRT,
// SIGUSR1, SIGALRM, ..., the real-time signals) restores the terminal and
// colours and then ends the program by the signal's default action; SIGTSTP
// restores them before stopping and SIGCONT sets them again. Signals that
// were ignored at start stay ignored. Idempotent.
void InstallGuards();

// Ctrl-C as a request instead of an end. After CatchInterrupts, a SIGINT
// counts one interrupt (InterruptCount) and marks it pending until the
// keyboard has turned it into ESC ESC (see keyboard.h) or it is dropped. A
// SIGINT that comes while one is still pending -- or, with secondEnds, any
// second one -- ends the program as before (the terminal restored, the
// signal's default action). A SIGINT ignored at start stays ignored.
void CatchInterrupts(bool secondEnds);
extern volatile sig_atomic_t interruptPending;
extern volatile sig_atomic_t interruptCount;

// Takes one key from the front of `bytes` (not empty) and returns its code.
// A CSI or SS3 sequence (ESC [ ... final, ESC O x) and a UTF-8 character
// count by their last byte; a lone ESC, or ESC followed by anything else,
// counts as ESC. CR and LF both count as RETURN (13), CR LF as one RETURN.
// When a sequence is cut short, `more` is asked to append the bytes that
// follow within a short wait; it returns false when none came.
int DecodeKey(std::string& bytes, const std::function<bool()>& more);

}  // namespace platform::terminal
