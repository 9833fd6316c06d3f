// The simulator's generated traffic once more, from the same seed, for checking what arrives.
// Kept apart from the reception headers, which name the line offsets as the simulator does.
#pragma once

#include <cstdint>
#include <memory>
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
    explicit SentLines(uint32_t seed);
    ~SentLines();
    SentLines(const SentLines&) = delete;
    SentLines& operator=(const SentLines&) = delete;

    // The next line without its CR LF. True in `intact` when it is a sensor line as the sensor
    // sent it, undamaged, with its values in `reading`.
    std::string Next(SentReading& reading, bool& intact);

    // How many lines of the seed's traffic it takes to send at least `sensorLines` sensor
    // lines; `sent` is the number of sensor lines among them.
    static uint64_t LinesHolding(uint32_t seed, uint64_t sensorLines, uint64_t& sent);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
