// Made-up receiver traffic: channels taking turns, readings that wander, now and then a
// damaged repeat or a message of the receiver's own.
#include "tools/sim/receiver_lines.h"

#include <algorithm>
#include <cstdio>

TrafficGenerator::TrafficGenerator(uint32_t seed, int repeats)
    : random_(seed), timing_(seed ^ 0x5eed7153u), repeats_(std::max(repeats, 1))
{
    // Indoor-ish values to start from; each sensor its own.
    for (Reading& reading : readings_) {
        reading.tenths = 150 + static_cast<int>(Below(101));
        reading.humidity = 35 + static_cast<int>(Below(31));
    }
}

uint32_t TrafficGenerator::Below(uint32_t limit)
{
    return static_cast<uint32_t>(random_() % limit);
}

int TrafficGenerator::Step(int largest)
{
    return static_cast<int>(Below(static_cast<uint32_t>(2 * largest + 1))) - largest;
}

Transmission TrafficGenerator::Next()
{
    if (Below(12) == 0)
        return ReceiverMessage();

    Transmission sent;
    sent.sensor = true;
    sent.channel = nextChannel_;
    nextChannel_ = nextChannel_ % ChannelCount + 1;

    Reading& reading = readings_[sent.channel - 1];
    reading.tenths = std::clamp(reading.tenths + Step(2), TemperatureMin, TemperatureMax);
    reading.humidity = std::clamp(reading.humidity + Step(1), HumidityMin, HumidityMax);
    sent.tenths = reading.tenths;
    sent.humidity = reading.humidity;

    sent.lines.assign(static_cast<size_t>(repeats_),
                      FormatSensorLine(sent.channel, sent.tenths, sent.humidity, ValidFlags));
    // Radio noise hits one repeat now and then; the others still carry the reading.
    if (Below(8) == 0)
        sent.lines[Below(static_cast<uint32_t>(repeats_))] = Damaged(sent);
    return sent;
}

std::string TrafficGenerator::Damaged(const Transmission& clean)
{
    const std::string line = clean.lines.front();
    const size_t body = line.size() - (sizeof LineEnd - 1);
    switch (Below(3)) {
    case 0: // the receiver caught the frame but its check failed
        return FormatSensorLine(clean.channel, clean.tenths, clean.humidity, 1);
    case 1: { // the frame broke off: the line ends early, missing fields
        const size_t cut = ChannelOffset + Below(static_cast<uint32_t>(body - ChannelOffset));
        return line.substr(0, cut) + LineEnd;
    }
    default: { // a flipped bit turned one digit into garbage
        std::vector<size_t> digits;
        for (size_t i = ChannelOffset; i < body; ++i) {
            if (line[i] >= '0' && line[i] <= '9')
                digits.push_back(i);
        }
        static const char garbage[] = "?#%&*@~^!xZ";
        std::string damaged = line;
        damaged[digits[Below(static_cast<uint32_t>(digits.size()))]] =
            garbage[Below(sizeof garbage - 1)];
        return damaged;
    }
    }
}

Transmission TrafficGenerator::ReceiverMessage()
{
    Transmission message;
    if (Below(2) == 0) {
        message.lines.push_back(std::string("RX ok") + LineEnd);
        return message;
    }
    // A frame from some other 433 MHz device that the receiver could not decode: it shows the
    // raw bytes.
    std::string dump = "RX";
    const uint32_t count = 4 + Below(5);
    for (uint32_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(Below(256)));
        dump += hex;
    }
    message.lines.push_back(dump + LineEnd);
    return message;
}

double TrafficGenerator::Pause(double interval)
{
    return interval * (0.85 + 0.3 * static_cast<double>(timing_() % 1001) / 1000.0);
}
