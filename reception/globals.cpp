#include "reception/reception.h"

uint8_t PortOpen = 0;
int32_t ClockCountdown = ClockCountdownStart;
int32_t PollCountdown = PollCountdownStart;

LineFramer LineAssembly = {};
char RecordText[RecordCapacity] = {};
char ScratchText[ScratchCapacity] = {};

int32_t ReadingChannel = 0;
int32_t ReadingTemperature = 0;
int32_t ReadingHumidity = 0;
int32_t ReadingFlags = 0;
int32_t LastTemperature = 0;
int32_t RepeatCount = 0;
