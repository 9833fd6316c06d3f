// The window's poll step without the window: one ReceiveLines call with the real SerialRead,
// and for each line the work its handlers do besides setting controls: split, decode, format
// the three reading texts and pass the repeat filter.
#pragma once

#include "reception/reception.h"
#include "serial/serial.h"

#include <cstdint>

struct PollTally {
    uint64_t bytes = 0;   // bytes that SerialRead delivered
    uint64_t lines = 0;   // complete lines
    uint64_t decoded = 0; // sensor lines decoded
    uint64_t shown = 0;   // readings the repeat filter let through
};

// After each line, `onLine(length, reading)` finds the split line in RecordText; `reading` is
// the decoded sensor line, or nullptr for any other line.
template <typename OnLine> PollEnd PollStep(PollTally& tally, OnLine onLine)
{
    const auto readByte = [&tally](char* byte) {
        const int32_t result = SerialRead(PortHandle, ScratchText, 1);
        *byte = ScratchText[0];
        if (result == 1)
            ++tally.bytes;
        return result;
    };
    const auto step = [&tally, &onLine](int32_t length) {
        ++tally.lines;
        RecordLength = length;
        SplitRecord(RecordText, sizeof RecordText);
        if (!IsSensorLine(RecordText)) {
            onLine(length, static_cast<const Reading*>(nullptr));
            return;
        }
        ++tally.decoded;
        const Reading reading = DecodeReading(RecordText, static_cast<size_t>(RecordLength));
        FormatChannel(ScratchText, sizeof ScratchText, reading.channel);
        FormatTemperature(ScratchText, sizeof ScratchText, reading.temperature);
        FormatHumidity(ScratchText, sizeof ScratchText, reading.humidity);
        if (FilterReading(reading, LastTemperature, RepeatCount))
            ++tally.shown;
        onLine(length, &reading);
    };
    return ReceiveLines(LineAssembly, RecordText, sizeof RecordText, readByte, step,
                        std::chrono::milliseconds(PollBudgetMs));
}

inline PollEnd PollStep(PollTally& tally)
{
    return PollStep(tally, [](int32_t, const Reading*) {});
}
