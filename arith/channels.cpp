// The table of text outputs and the writers that go to every channel.
//
// Slot 0 is filled by the unit's start-up with the screen; until then a
// message has nowhere to go and is dropped rather than followed through a
// null pointer.
#include "arith/channels.h"

#include "arith/number.h"

platform::Channel* OutChannels[2] = {nullptr, nullptr};
int OutLast = 0;

void WriteEvery(std::string_view text) {
    for (int slot = 0; slot <= OutLast && slot < 2; ++slot)
        if (OutChannels[slot] != nullptr) OutChannels[slot]->Write(text);
}

void LineEvery(std::string_view text) {
    for (int slot = 0; slot <= OutLast && slot < 2; ++slot)
        if (OutChannels[slot] != nullptr) OutChannels[slot]->Line(text);
}

void NumberLineEvery(std::string_view prefix, const MPInt& number, std::string_view suffix) {
    ForEveryChannel([&](platform::Channel& channel) {
        channel.Write(prefix);
        if (suffix.empty()) {
            number.WriteDecimalLn(channel);
        } else {
            number.WriteDecimal(channel);
            channel.Line(suffix);
        }
    });
}
