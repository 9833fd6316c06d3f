// Framing and decoding of receiver lines, in memory: the cost per line of everything the poll
// step does to a line once its bytes have been read.
#include "reception/reception.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{

// A sensor line as the receiver prints it, CR LF included.
const char SensorLine[] = "Canal,2,        215,          48,         3\r\n";
const size_t SensorLineLength = sizeof SensorLine - 1;

void FrameLine(benchmark::State& state)
{
    LineFramer framer{};
    char record[RecordCapacity];
    for (auto _ : state) {
        int32_t length = -1;
        for (size_t i = 0; i < SensorLineLength; ++i)
            length = framer.Feed(SensorLine[i], record, sizeof record);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SensorLineLength));
}

// Split, check, decode, the three display texts and the repeat filter.
void DecodeLine(benchmark::State& state)
{
    char line[RecordCapacity];
    const size_t length = SensorLineLength - 2;
    std::memcpy(line, SensorLine, length);
    line[length] = '\0';
    char record[RecordCapacity];
    char scratch[ScratchCapacity];
    int32_t lastTemperature = 0;
    int32_t repeatCount = 0;
    for (auto _ : state) {
        std::memcpy(record, line, length + 1);
        SplitRecord(record, sizeof record);
        if (IsSensorLine(record)) {
            const Reading reading = DecodeReading(record, length);
            FormatChannel(scratch, sizeof scratch, reading.channel);
            FormatTemperature(scratch, sizeof scratch, reading.temperature);
            FormatHumidity(scratch, sizeof scratch, reading.humidity);
            benchmark::DoNotOptimize(FilterReading(reading, lastTemperature, repeatCount));
        }
        benchmark::ClobberMemory();
        repeatCount = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void FrameAndDecodeLine(benchmark::State& state)
{
    LineFramer framer{};
    char record[RecordCapacity];
    char scratch[ScratchCapacity];
    int32_t lastTemperature = 0;
    int32_t repeatCount = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < SensorLineLength; ++i) {
            const int32_t length = framer.Feed(SensorLine[i], record, sizeof record);
            if (length < 0)
                continue;
            SplitRecord(record, sizeof record);
            if (!IsSensorLine(record))
                continue;
            const Reading reading = DecodeReading(record, static_cast<size_t>(length));
            FormatChannel(scratch, sizeof scratch, reading.channel);
            FormatTemperature(scratch, sizeof scratch, reading.temperature);
            FormatHumidity(scratch, sizeof scratch, reading.humidity);
            benchmark::DoNotOptimize(FilterReading(reading, lastTemperature, repeatCount));
        }
        benchmark::ClobberMemory();
        repeatCount = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SensorLineLength));
}

} // namespace

BENCHMARK(FrameLine);
BENCHMARK(DecodeLine);
BENCHMARK(FrameAndDecodeLine);
