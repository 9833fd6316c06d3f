// The one writer of the receiver's sensor lines, for the simulator, the tests, the benchmarks
// and the fuzz seeds. The program itself only reads them (receiver_format.h holds the rules).
#pragma once

#include "reception/receiver_format.h"

#include <string>

// One sensor line as the receiver prints it, its line end included: each number at its offset.
// A number too long for its slot moves the rest of the line right.
std::string FormatSensorLine(int channel, int tenths, int humidity, int flags);

// What one radio transmission makes the receiver print: the same sensor line `repeats` times.
std::string FormatTransmission(int channel, int tenths, int humidity, int flags = ValidFlags,
                               int repeats = RepeatsPerTransmission);
