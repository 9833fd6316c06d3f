// Decoding a sensor line's numbers, the channel, temperature and humidity texts, and the
// repeat filter.
#include "reception/reception.h"

#include <cinttypes>
#include <cstdio>

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t FieldAt(const char* record, size_t length, size_t offset)
{
    // Past the end of the text the buffer still holds what earlier texts left there.
    return offset < length ? ParseNumber(record + offset) : 0;
}

} // namespace

int32_t ParseNumber(const char* text)
{
    while (IsBlank(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Accumulate the magnitude in 64 bits and stop growing it once it is past any 32-bit value,
    // so that arbitrarily long digit runs neither overflow nor wrap.
    constexpr int64_t Limit = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (magnitude <= Limit)
            magnitude = magnitude * 10 + (*text - '0');
    }
    if (negative)
        return magnitude >= Limit ? INT32_MIN : static_cast<int32_t>(-magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

Reading DecodeReading(const char* record, size_t length)
{
    Reading reading;
    reading.channel = FieldAt(record, length, ChannelOffset);
    reading.temperature = FieldAt(record, length, TemperatureOffset);
    reading.humidity = FieldAt(record, length, HumidityOffset);
    reading.flags = FieldAt(record, length, FlagsOffset);
    return reading;
}

void FormatChannel(char* out, size_t size, int32_t channel)
{
    std::snprintf(out, size, "Canal %" PRId32, channel);
}

void FormatTemperature(char* out, size_t size, int32_t tenths)
{
    // Sign and magnitude are written apart so that -0.5 keeps its minus; the magnitude is taken
    // in 64 bits because the most negative 32-bit value has no 32-bit opposite.
    const int64_t value = tenths;
    const int64_t magnitude = value < 0 ? -value : value;
    // U+00BA (bytes C2 BA) before the C, deliberately not the degree sign U+00B0.
    std::snprintf(out, size,
                  "%s%" PRId64 ".%" PRId64 " \xC2\xBA"
                  "C",
                  value < 0 ? "-" : "", magnitude / 10, magnitude % 10);
}

void FormatHumidity(char* out, size_t size, int32_t humidity)
{
    std::snprintf(out, size, "%" PRId32 "%%", humidity);
}

bool FilterReading(const Reading& reading, int32_t& lastTemperature, int32_t& repeatCount)
{
    if (reading.temperature == lastTemperature && repeatCount < INT32_MAX)
        ++repeatCount;
    // Both validity bits set, and the same temperature heard several times since the last
    // clock refresh: a single corrupted frame cannot reach the display.
    const bool accepted =
        (reading.flags & ValidFlags) == ValidFlags && repeatCount >= RepeatsNeeded;
    lastTemperature = reading.temperature;
    return accepted;
}
