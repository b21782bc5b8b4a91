// Small output helpers of the engine: a number after a text, on every channel.
#pragma once
#include <string>
#include <string_view>

#include "arith/arith.h"

namespace factor_out {

template <class Writer>
void EveryChannel(Writer&& write) {
    for (int slot = 0; slot <= OutLast; ++slot) write(*OutChannels[slot]);
}

// prefix, the number in decimal, suffix, and (when `line`) a line end.
inline void NumberEvery(std::string_view prefix, const MPInt& x, std::string_view suffix,
                        bool line = true) {
    EveryChannel([&](platform::Channel& c) {
        c.Write(prefix);
        x.WriteDecimal(c);
        c.Write(suffix);
        if (line) c.EndLine();
    });
}

inline const char* TrueFalse(bool b) { return b ? "True" : "False"; }

}  // namespace factor_out
