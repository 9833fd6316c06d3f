/*
 * Replays a seed's traffic line by line from a queue, drawing the next transmission only once the
 * queue is empty.
 */
#include "bench/sent_lines.h"

#include "reception/sensor_line.h"

std::string SentLines::Next(SentReading& reading, bool& intact)
{
    if (lines_.empty()) {
        current_ = generator_.Next();
        lines_.assign(current_.lines.begin(), current_.lines.end());
    }
    std::string line = lines_.front();
    lines_.pop_front();
    // A damaged line differs from the fresh encoding of its values, so comparing text is enough.
    intact = current_.sensor && line == FormatSensorLine(current_.channel, current_.tenths,
                                                         current_.humidity, ValidFlags);
    reading = {current_.channel, current_.tenths, current_.humidity, ValidFlags};
    // sizeof counts the terminating NUL, hence the minus one.
    line.resize(line.size() - (sizeof LineEnd - 1));
    return line;
}

uint64_t SentLines::LinesHolding(uint32_t seed, uint64_t sensorLines, uint64_t& sent)
{
    TrafficGenerator generator(seed);
    uint64_t total = 0;
    sent = 0;
    // Transmissions count whole: asking for 10 with four lines each gives 12.
    while (sent < sensorLines) {
        const Transmission transmission = generator.Next();
        total += transmission.lines.size();
        if (transmission.sensor)
            sent += transmission.lines.size();
    }
    return total;
}
