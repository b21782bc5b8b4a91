// The banner and help text, and the help screen that shows it.
//
// The banner names the program, its limits and every command and input form,
// X (the modern methods) among them.
// With the echo on, the help screen also goes into the echo file, followed by
// an empty line; the screen itself is cleared first so the help stands alone.
#include <string>

#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "platform/console.h"
#include "platform/cpu.h"

namespace {

constexpr int kMaxDecimalDigits = 5001;

}  // namespace

void WriteBanner(platform::Channel& channel) {
    // The floating-point unit named in the banner: every x86 has an x87 unit
    // built in; elsewhere the arithmetic counts as an emulation.
    const bool x87 = platform::HasX87();
    const std::string coprocessorWord = x87 ? " 80387" : "";
    const std::string emulationWord = x87 ? "" : " emulation";

    channel.EndLine();
    channel.EndLine();
    channel.Line("Vexolan - Multi-precision prime factor algorithm");
    channel.Line("Version 2.50, last revised: 1994-11-20, 1100 hours");
    channel.Line("Multi-precision arithmetic in base 10,000,000");
    channel.Line("Built for exploring numbers at the terminal");
    channel.EndLine();
    channel.Line("Prime factors of Integers <= " + std::to_string(kMaxDecimalDigits) +
                 " decimal digits (using" + coprocessorWord + " coprocessor" + emulationWord + ")");
    channel.Line("Some may take forever (over 300,000,000 years)");
    channel.EndLine();
    channel.Line("Enter Q to Quit, E to Echo screen to file: " + EchoName + ",");
    channel.Line("D for Diagnostics, S to force Sieve method, T to toggle find direction,");
    channel.Line("M to force More divide method, N for Normal");
    channel.Line("X to switch the modern methods on and off (off at start)");
    channel.EndLine();
    channel.Line("Can also enter numbers like 5*(2+3)/2-3^(2!)");
    channel.Line("(= => +,   . => *,   , => ignored,   P => ^,   F => !,");
    channel.Line("? => Help,   -number => find a prime)");
    channel.EndLine();
    channel.Line("Or enter numbers like 1234s12");
    channel.Line("to start testing 1234 at start divisor 12");
    channel.EndLine();
    channel.Line("Or enter numbers like 9r8,");
    channel.Line("to repeat 9, 8 times i.e. 99999999");
    channel.Line("(use ESC to interrupt if something runs too long)");
}

void ShowHelp() {
    if (OutLast == 1) {
        WriteBanner(*OutChannels[1]);
        OutChannels[1]->EndLine();
    }
    platform::ClearScreen();
    WriteBanner(*OutChannels[0]);
}
