// The timer's pacing (which tick polls, which refreshes the clock) and the date and clock
// texts.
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

bool TickCameLate(std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::time_point& lastTick)
{
    const bool first = lastTick == std::chrono::steady_clock::time_point{};
    const bool late = !first && now - lastTick >= std::chrono::milliseconds(StaleInputMs);
    lastTick = now;
    return late;
}

void FormatDate(char* out, size_t size, int day, int month, int year)
{
    std::snprintf(out, size, "%02d/%02d/%02d", day, month, year);
}

void FormatClock(char* out, size_t size, int hour, int minute, int second)
{
    // Every sensor line's time of reading is formatted, so the usual case is written by hand:
    // formatting through the C library took longer than decoding the whole line.
    const auto twoDigits = [](int value) { return value >= 0 && value <= 99; };
    if (size < 9 || !twoDigits(hour) || !twoDigits(minute) || !twoDigits(second)) {
        std::snprintf(out, size, "%02d:%02d:%02d", hour, minute, second);
        return;
    }
    const int values[] = {hour, minute, second};
    for (int i = 0; i < 3; ++i) {
        out[3 * i] = static_cast<char>('0' + values[i] / 10);
        out[3 * i + 1] = static_cast<char>('0' + values[i] % 10);
        out[3 * i + 2] = i < 2 ? ':' : '\0';
    }
}
