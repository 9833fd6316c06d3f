// The receiver's line format: every rule of what the 433 MHz receiver prints, in one place, for
// the reader, the simulator, the tests and the benchmarks alike.
//
// A sensor line as the receiver prints it (45 bytes, CR LF included):
//   "Canal,1,        215,          56,         3\r\n"
// channel, temperature in tenths of a degree Celsius, relative humidity in percent and status
// flags, each starting at its offset, blanks in between. A number longer than its slot pushes
// the rest of the line right.
#pragma once

#include <cstddef>
#include <cstdint>

// What a sensor line begins with; case matters, and nothing may stand before it.
constexpr char SensorPrefix[] = "Canal";
constexpr size_t SensorPrefixLength = sizeof SensorPrefix - 1;

// Where each number of a sensor line starts.
constexpr size_t ChannelOffset = 6;
constexpr size_t TemperatureOffset = 16;
constexpr size_t HumidityOffset = 30;
constexpr size_t FlagsOffset = 42;

// A sensor sends each reading this many times back to back; the receiver prints a line for each
// frame it picks up.
constexpr int RepeatsPerTransmission = 6;

// Both bits set in the status flags mark a reading that the sensor vouches for.
constexpr int32_t ValidFlags = 3;
// A reading is shown once this many lines in one clock period repeated the temperature of the
// line before them: the sensor repeats each frame, radio noise does not.
constexpr int32_t RepeatsNeeded = 3;

// The receiver's serial line: 9600 baud, 8 data bits, no parity, one stop bit. With its start
// bit, each byte takes ten bits on the wire.
constexpr uint32_t LineBaud = 9600;
constexpr uint32_t WireBytesPerSecond = LineBaud / 10;

// Every line ends so; the reader also takes a line feed alone.
constexpr char LineEnd[] = "\r\n";
// The longest line, its end included.
constexpr size_t LineLimit = 100;
// The fields all lie within a line's first bytes: commas are turned into field ends up to here.
constexpr size_t FieldsLimit = LineLimit - 1;
