// The window's poll step without the window: PollLines itself, the function the timer handler
// calls, with a fixed clock for the time of reading, and a tally of what it delivered.
#pragma once

#include "reception/reception.h"

#include <cstdint>

struct PollTally {
    uint64_t bytes = 0;   // bytes that SerialRead delivered
    uint64_t lines = 0;   // complete lines
    uint64_t decoded = 0; // sensor lines decoded
    uint64_t shown = 0;   // readings the repeat filter let through
};

// Noon: the window asks its local clock; what the time is changes nothing in the work.
inline TimeOfDay FixedNoon()
{
    return TimeOfDay{12, 0, 0};
}

// `onLine(line)` gets each line as the window would show it.
template <typename OnLine> PollEnd PollStep(PollTally& tally, OnLine onLine)
{
    const PollResult result = PollLines(
        [&tally, &onLine](const LineDisplay& line) {
            ++tally.lines;
            if (line.sensorLine)
                ++tally.decoded;
            if (line.shown)
                ++tally.shown;
            onLine(line);
        },
        FixedNoon);
    tally.bytes += result.bytes;
    return result.end;
}

inline PollEnd PollStep(PollTally& tally)
{
    return PollStep(tally, [](const LineDisplay&) {});
}
