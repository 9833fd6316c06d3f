// Drives the receiver path of a poll with arbitrary bytes, through the poll's own loop
// (ReceiveLines and TakeLine): line assembly across poll boundaries, splitting, decoding, the
// display texts and the repeat filter.
//
// Input layout: the first byte's low three bits give how many chunk-size bytes follow; the
// stream is then cut into chunks of those sizes in turn (a size byte of 0xFF instead forgets
// the partial line before its chunk, as reopening the port does); each chunk is what one poll
// finds waiting. Everything after the size bytes is the receiver's byte stream.
#include "reception/reception.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

TimeOfDay FixedTime()
{
    return TimeOfDay{23, 59, 58};
}

struct Receiver {
    ModelFramer model;
    unsigned lines = 0;

    Receiver()
    {
        // The program's state is global; every input starts as the program does.
        ResetReception();
    }

    // What the model says the poll's bytes make, to hold each line against.
    std::vector<std::string> Expected(const uint8_t* data, size_t size)
    {
        std::vector<std::string> texts;
        for (size_t i = 0; i < size; ++i) {
            std::string text;
            if (model.Feed(static_cast<char>(data[i]), text))
                texts.push_back(text);
        }
        return texts;
    }

    void Line(const LineDisplay& line, const std::string& expected, int32_t countBefore,
              int32_t lastBefore)
    {
        Check(std::memchr(line.rawText, '\0', sizeof line.rawText) != nullptr, "raw text ends");
        Check(expected == line.rawText, "line text matches the model's");
        const size_t length = expected.size();
        Check(length < LineCapacity, "line length in range");

        // The text alone, with nothing behind it, must decode the same.
        char fresh[RecordCapacity] = {};
        std::memcpy(fresh, expected.data(), length);
        SplitRecord(fresh, sizeof fresh);
        Check(line.sensorLine == IsSensorLine(fresh), "sensor lines are the Canal lines");
        if (!line.sensorLine) {
            Check(!line.shown, "only sensor lines are shown");
            Check(RepeatCount == countBefore && LastTemperature == lastBefore,
                  "other lines leave the filter alone");
            return;
        }

        const Reading reading = line.reading;
        const Reading clean = DecodeReading(fresh, length);
        Check(reading.channel == clean.channel && reading.temperature == clean.temperature &&
                  reading.humidity == clean.humidity && reading.flags == clean.flags,
              "leftovers past the text are never read");
        const size_t offsets[] = {ChannelOffset, TemperatureOffset, HumidityOffset, FlagsOffset};
        const int32_t values[] = {reading.channel, reading.temperature, reading.humidity,
                                  reading.flags};
        for (size_t i = 0; i < 4; ++i) {
            const int32_t value = offsets[i] < length ? ReferenceNumber(fresh + offsets[i]) : 0;
            Check(values[i] == value, "fields parse as strtol clamped to 32 bits");
        }
        Check(ReadingChannel == reading.channel && ReadingTemperature == reading.temperature &&
                  ReadingHumidity == reading.humidity && ReadingFlags == reading.flags,
              "the reading globals hold the decoded line");

        CheckText(line.channelText);
        CheckText(line.temperatureText);
        CheckText(line.humidityText);
        CheckText(line.timeText);
        const size_t textLength = std::strlen(line.temperatureText);
        Check(textLength >= std::strlen("0.0") + UnitLength &&
                  std::memcmp(line.temperatureText + textLength - UnitLength, Unit, UnitLength) ==
                      0,
              "temperature ends in its unit");
        Check((line.temperatureText[0] == '-') == (reading.temperature < 0),
              "minus only when negative");
        Check(std::strcmp(line.timeText, "23:59:58") == 0, "time of reading from the clock");
        Check(std::strcmp(RecordText, "23:59:58") == 0, "the record then holds the time");

        const bool repeat = reading.temperature == lastBefore;
        Check(LastTemperature == reading.temperature, "last temperature follows every line");
        Check(RepeatCount >= countBefore, "count never decreases nor wraps");
        Check(RepeatCount == countBefore + (repeat && countBefore < INT32_MAX ? 1 : 0),
              "count grows by one per repeat");
        Check(line.shown ==
                  ((reading.flags & ValidFlags) == ValidFlags && RepeatCount >= RepeatsNeeded),
              "shown when valid");
    }

    // One poll that finds exactly these bytes waiting, as the window's poll reads them.
    void Poll(const uint8_t* data, size_t size)
    {
        const std::vector<std::string> expected = Expected(data, size);
        size_t next = 0;
        size_t seen = 0;
        const auto readByte = [&](char* byte) {
            Check(LineAssembly.LineLength >= 0 &&
                      LineAssembly.LineLength < static_cast<int32_t>(LineCapacity),
                  "stored bytes stay within the buffer");
            if (next == size)
                return SerialNoByte;
            *byte = static_cast<char>(data[next++]);
            return SerialTransferred;
        };
        int32_t countBefore = RepeatCount;
        int32_t lastBefore = LastTemperature;
        const auto show = [&](const LineDisplay& line) {
            Check(seen < expected.size(), "lines end where the model's do");
            Line(line, expected[seen++], countBefore, lastBefore);
            // The clock refresh restarts the count now and then.
            if (++lines % 7 == 0)
                RepeatCount = 0;
            countBefore = RepeatCount;
            lastBefore = LastTemperature;
        };
        const PollResult result = ReceiveLines(readByte, show, FixedTime, std::chrono::hours(1));
        Check(result.end == PollEnd::Quiet, "a poll ends when the bytes do");
        Check(result.bytes == size, "every byte is read");
        Check(seen == expected.size() && result.lines == seen, "every line is handed on");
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
                LineAssembly.Reset();
                receiver.model = ModelFramer{};
            } else
                take = pick + 1u;
        }
        if (take > left)
            take = left;
        receiver.Poll(stream, take);
        stream += take;
        left -= take;
    }
    return 0;
}
