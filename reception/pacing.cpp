#include "reception/reception.h"

#include <cstdio>

TickWork PaceTick(int32_t& clockCountdown, int32_t& pollCountdown, bool portOpen)
{
    TickWork work{false, false};

    --clockCountdown;
    // Only a poll resets this counter; any negative value behaves the same, so hold it at -1
    // rather than let years without an open port run it down to the limit of its type.
    if (pollCountdown >= 0)
        --pollCountdown;

    if (portOpen && pollCountdown < 0) {
        pollCountdown = PollPeriodReset;
        work.poll = true;
    }
    if (clockCountdown < 0) {
        clockCountdown = ClockPeriodReset;
        work.clock = true;
    }
    return work;
}

void FormatDate(char* out, size_t size, int day, int month, int year)
{
    std::snprintf(out, size, "%02d/%02d/%02d", day, month, year);
}

void FormatClock(char* out, size_t size, int hour, int minute, int second)
{
    std::snprintf(out, size, "%02d:%02d:%02d", hour, minute, second);
}
