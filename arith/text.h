// Settings of the decimal text form (the writers are members of MPInt).
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/channel.h"

extern std::int16_t GroupSize;       // 5: decimal digits per ',' group
extern std::int16_t CountThreshold;  // 21: from this many decimal digits the count follows
extern std::int16_t WrapWidth;       // 65: line width on non-screen channels; <= 0 no wrapping
extern std::int16_t WrapColumn;      // characters written on non-screen channels since the last line end

// Writes text on the channel, wrapping non-screen channels at WrapWidth.
void WriteWrapped(platform::Channel& channel, std::string_view text);
