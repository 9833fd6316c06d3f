#include "reception/reception.h"

uint8_t PortOpen = 0;
char PortEntry[PortEntryCapacity] = {};
bool PortLost = false;
int32_t ClockCountdown = 5;
int32_t PollCountdown = 10;

LineFramer LineAssembly = {};
char RecordText[RecordCapacity] = {};
int32_t RecordLength = 0;
char ScratchText[ScratchCapacity] = {};

int32_t ReadingChannel = 0;
int32_t ReadingTemperature = 0;
int32_t ReadingHumidity = 0;
int32_t ReadingFlags = 0;
int32_t LastTemperature = 0;
int32_t RepeatCount = 0;
