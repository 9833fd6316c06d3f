#include "bench/sent_lines.h"
#include "tools/receiver_lines.h"

#include <deque>

struct SentLines::State {
    explicit State(uint32_t seed) : generator(seed) {}
    TrafficGenerator generator;
    Transmission current;
    std::deque<std::string> lines;
};

SentLines::SentLines(uint32_t seed) : state_(std::make_unique<State>(seed)) {}

SentLines::~SentLines() = default;

std::string SentLines::Next(SentReading& reading, bool& intact)
{
    State& s = *state_;
    if (s.lines.empty()) {
        s.current = s.generator.Next();
        s.lines.assign(s.current.lines.begin(), s.current.lines.end());
    }
    std::string line = s.lines.front();
    s.lines.pop_front();
    intact = s.current.sensor && line == FormatSensorLine(s.current.channel, s.current.tenths,
                                                          s.current.humidity, ValidFlags);
    reading = {s.current.channel, s.current.tenths, s.current.humidity, ValidFlags};
    line.resize(line.size() - 2);
    return line;
}

uint64_t SentLines::LinesHolding(uint32_t seed, uint64_t sensorLines, uint64_t& sent)
{
    TrafficGenerator generator(seed);
    uint64_t total = 0;
    sent = 0;
    while (sent < sensorLines) {
        const Transmission transmission = generator.Next();
        total += transmission.lines.size();
        if (transmission.sensor)
            sent += transmission.lines.size();
    }
    return total;
}
