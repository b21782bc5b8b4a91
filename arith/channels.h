// The ordered table of text outputs: slot 0 the screen, slot 1 the echo file
// while it is on. Every message goes to each slot from 0 to OutLast in turn,
// the whole text to one channel before the next.
#pragma once
#include <string_view>

#include "platform/channel.h"

extern platform::Channel* OutChannels[2];
extern int OutLast;

// The text on every channel, without a line end.
void WriteEvery(std::string_view text);
// The text and a line end on every channel.
void LineEvery(std::string_view text);
