// Drives the receiver path of a poll with arbitrary bytes: line assembly across poll
// boundaries, splitting, decoding, the display texts and the repeat filter.
//
// Input layout: the first byte's low three bits give how many chunk-size bytes follow; the
// stream is then cut into chunks of those sizes in turn (a size byte of 0xFF instead forgets
// the partial line before its chunk, as reopening the port does). Everything after the size
// bytes is the receiver's byte stream.
#include "reception/reception.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// An independent reading of a number: strtol in the C locale, clamped to 32 bits.
int32_t ReferenceNumber(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

const char Unit[] = " \xC2\xBA"
                    "C";
const size_t UnitLength = sizeof Unit - 1;

void CheckText(const char* text)
{
    Check(std::memchr(text, '\0', ScratchCapacity) != nullptr, "text fits the scratch area");
}

// The line rules restated over a growing string, to hold the framer's output against.
struct ModelFramer {
    std::string line;
    bool discarding = false;

    // Returns true with the text in `text` when the byte ends a line.
    bool Feed(char byte, std::string& text)
    {
        if (discarding) {
            discarding = byte != '\n';
            return false;
        }
        if (byte != '\n') {
            line += byte;
            if (line.size() == LineCapacity) {
                line.clear();
                discarding = true;
            }
            return false;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        text = line.substr(0, line.find('\0'));
        line.clear();
        return true;
    }
};

struct Receiver {
    LineFramer framer{};
    ModelFramer model;
    // Persists from line to line like the shared record, so that leftovers of longer earlier
    // lines sit past the end of shorter ones.
    char record[RecordCapacity];
    int32_t lastTemperature = 0;
    int32_t repeatCount = 0;
    unsigned lines = 0;

    Receiver() { std::memset(record, 0, sizeof record); }

    void Line(int32_t length)
    {
        Check(length >= 0 && length < static_cast<int32_t>(LineCapacity), "line length in range");
        Check(std::strlen(record) == static_cast<size_t>(length), "length is the text's length");
        Check(std::memchr(record, '\n', static_cast<size_t>(length)) == nullptr, "no LF in text");

        // A copy of the text alone, with nothing behind it, must decode the same.
        char fresh[RecordCapacity] = {};
        std::memcpy(fresh, record, static_cast<size_t>(length));

        SplitRecord(record, sizeof record);
        SplitRecord(fresh, sizeof fresh);
        if (!IsSensorLine(record))
            return;

        const Reading reading = DecodeReading(record, static_cast<size_t>(length));
        const Reading clean = DecodeReading(fresh, static_cast<size_t>(length));
        Check(reading.channel == clean.channel && reading.temperature == clean.temperature &&
                  reading.humidity == clean.humidity && reading.flags == clean.flags,
              "leftovers past the text are never read");
        const size_t offsets[] = {ChannelOffset, TemperatureOffset, HumidityOffset, FlagsOffset};
        const int32_t values[] = {reading.channel, reading.temperature, reading.humidity,
                                  reading.flags};
        for (size_t i = 0; i < 4; ++i) {
            const int32_t expected =
                offsets[i] < static_cast<size_t>(length) ? ReferenceNumber(fresh + offsets[i]) : 0;
            Check(values[i] == expected, "fields parse as strtol clamped to 32 bits");
        }

        char scratch[ScratchCapacity];
        std::memset(scratch, '#', sizeof scratch);
        FormatChannel(scratch, sizeof scratch, reading.channel);
        CheckText(scratch);
        std::memset(scratch, '#', sizeof scratch);
        FormatTemperature(scratch, sizeof scratch, reading.temperature);
        CheckText(scratch);
        const size_t textLength = std::strlen(scratch);
        Check(textLength >= std::strlen("0.0") + UnitLength &&
                  std::memcmp(scratch + textLength - UnitLength, Unit, UnitLength) == 0,
              "temperature ends in its unit");
        Check((scratch[0] == '-') == (reading.temperature < 0), "minus only when negative");
        std::memset(scratch, '#', sizeof scratch);
        FormatHumidity(scratch, sizeof scratch, reading.humidity);
        CheckText(scratch);

        const int32_t countBefore = repeatCount;
        const bool repeat = reading.temperature == lastTemperature;
        const bool shown = FilterReading(reading, lastTemperature, repeatCount);
        Check(lastTemperature == reading.temperature, "last temperature follows every line");
        Check(repeatCount >= countBefore, "count never decreases nor wraps");
        Check(repeatCount == countBefore + (repeat && countBefore < INT32_MAX ? 1 : 0),
              "count grows by one per repeat");
        Check(shown == ((reading.flags & 3) == 3 && repeatCount > 2), "shown when valid");

        // The clock refresh restarts the count now and then.
        if (++lines % 7 == 0)
            repeatCount = 0;
    }

    void Feed(const uint8_t* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            const int32_t length = framer.Feed(static_cast<char>(data[i]), record, sizeof record);
            Check(framer.LineLength >= 0 && framer.LineLength <= static_cast<int32_t>(LineCapacity),
                  "stored bytes stay within the buffer");
            std::string expected;
            const bool ended = model.Feed(static_cast<char>(data[i]), expected);
            Check(ended == (length >= 0), "lines end where the model's do");
            if (length < 0)
                continue;
            Check(expected == record, "line text matches the model's");
            Line(length);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t sizeCount = data[0] & 7u;
    if (sizeCount > size - 1)
        sizeCount = size - 1;
    const uint8_t* sizes = data + 1;
    const uint8_t* stream = data + 1 + sizeCount;
    size_t left = size - 1 - sizeCount;

    Receiver receiver;
    for (size_t chunk = 0; left > 0; ++chunk) {
        size_t take = left;
        if (sizeCount > 0) {
            const uint8_t pick = sizes[chunk % sizeCount];
            if (pick == 0xFF) {
                receiver.framer.Reset();
                receiver.model = ModelFramer{};
            } else
                take = pick + 1u;
        }
        if (take > left)
            take = left;
        receiver.Feed(stream, take);
        stream += take;
        left -= take;
    }
    return 0;
}
