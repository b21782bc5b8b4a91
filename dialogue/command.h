// The command line, the help screen and the echo file.
#pragma once
#include <string>

#include "arith/number.h"
#include "platform/channel.h"

// Returns when a line has been evaluated into n without error and "= " with
// n has been printed. Carries out the one-letter commands meanwhile.
void GetNumber(MPInt& n, const std::string& prompt);
void ShowHelp();
void WriteBanner(platform::Channel& channel);
void ToggleEcho();
[[noreturn]] void Quit();
