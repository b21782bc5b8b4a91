// The ordered table of text outputs: slot 0 the screen, slot 1 the echo file
// while it is on. Every message goes to each slot from 0 to OutLast in turn,
// the whole text to one channel before the next.
#pragma once
#include <string_view>

#include "platform/channel.h"

class MPInt;

extern platform::Channel* OutChannels[2];
extern int OutLast;

// The text on every channel, without a line end.
void WriteEvery(std::string_view text);
// The text and a line end on every channel.
void LineEvery(std::string_view text);

// write(channel) for each channel from slot 0 to OutLast, in turn.
template <class Writer>
void ForEveryChannel(Writer&& write) {
    for (int slot = 0; slot <= OutLast && slot < 2; ++slot)
        if (OutChannels[slot] != nullptr) write(*OutChannels[slot]);
}

// On every channel: the prefix, the number in decimal, the suffix and a line
// end. A number that ends its line closes it through WriteDecimalLn, which
// also starts the wrap count afresh; text after the number is written as it
// is and leaves the count where the number left it.
void NumberLineEvery(std::string_view prefix, const MPInt& number, std::string_view suffix = {});
