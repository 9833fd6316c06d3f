// The reception's module-level state, one instance each, and putting it back to its start
// values.
#include "reception/reception.h"

#include <cstring>

uint8_t PortOpen = 0;
int32_t ClockCountdown = ClockCountdownStart;
int32_t PollCountdown = PollCountdownStart;

LineFramer LineAssembly = {};
// Shared scratch as well as the received line: the time, the date and the port status are
// formatted here too, so a line's text does not last.
char RecordText[RecordCapacity] = {};
char ScratchText[ScratchCapacity] = {};

int32_t ReadingChannel = 0;
int32_t ReadingTemperature = 0;
int32_t ReadingHumidity = 0;
int32_t ReadingFlags = 0;
int32_t LastTemperature = 0;
int32_t RepeatCount = 0;
// The zero time point means no tick yet, so TickCameLate never calls the first tick late.
std::chrono::steady_clock::time_point LastTickTime;

// Repeats the start values above; a variable added there needs its line here too.
void ResetReception()
{
    PortOpen = 0;
    ClockCountdown = ClockCountdownStart;
    PollCountdown = PollCountdownStart;
    LineAssembly = {};
    std::memset(RecordText, 0, sizeof RecordText);
    std::memset(ScratchText, 0, sizeof ScratchText);
    ReadingChannel = 0;
    ReadingTemperature = 0;
    ReadingHumidity = 0;
    ReadingFlags = 0;
    LastTemperature = 0;
    RepeatCount = 0;
    LastTickTime = {};
}
