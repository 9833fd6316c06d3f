// The simulator's generated traffic once more, from the same seed, for checking what arrives.
#pragma once

#include "tools/sim/receiver_lines.h"

#include <cstdint>
#include <deque>
#include <string>

struct SentReading {
    int channel;
    int tenths;
    int humidity;
    int flags;
};

class SentLines
{
  public:
    explicit SentLines(uint32_t seed) : generator_(seed) {}

    // The next line without its line end. True in `intact` when it is a sensor line as the
    // sensor sent it, undamaged, with its values in `reading`.
    std::string Next(SentReading& reading, bool& intact);

    // How many lines of the seed's traffic it takes to send at least `sensorLines` sensor
    // lines; `sent` is the number of sensor lines among them.
    static uint64_t LinesHolding(uint32_t seed, uint64_t sensorLines, uint64_t& sent);

  private:
    TrafficGenerator generator_;
    Transmission current_;
    std::deque<std::string> lines_;
};
