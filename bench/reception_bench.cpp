// Framing and decoding of receiver lines, in memory: the cost per line of everything the poll
// step does to a line once its bytes have been read.
#include "bench/poll_step.h"
#include "reception/reception.h"
#include "reception/sensor_line.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{

// A sensor line as the receiver prints it, CR LF included.
const std::string SensorLineText = FormatSensorLine(2, 215, 48, 3);
const char* const SensorLine = SensorLineText.data();
const size_t SensorLineLength = SensorLineText.size();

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
    // The line's time on the wire, which the table holds the work per line against.
    state.counters["wire_ns"] = SensorLineLength * 1e9 / WireBytesPerSecond;
}

// What the poll step does to a line once it is in the record: TakeLine, the same call the
// window's poll makes (split, check, decode, the four texts and the repeat filter).
void DecodeLine(benchmark::State& state)
{
    const size_t length = SensorLineLength - 2;
    for (auto _ : state) {
        std::memcpy(RecordText, SensorLine, length);
        RecordText[length] = '\0';
        benchmark::DoNotOptimize(TakeLine(static_cast<int32_t>(length), FixedNoon));
        benchmark::ClobberMemory();
        RepeatCount = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// The whole road of a line in memory: the line assembly, then TakeLine, as ReceiveLines does.
void FrameAndDecodeLine(benchmark::State& state)
{
    ResetReception();
    for (auto _ : state) {
        for (size_t i = 0; i < SensorLineLength; ++i) {
            const int32_t length = LineAssembly.Feed(SensorLine[i], RecordText, sizeof RecordText);
            if (length >= 0)
                benchmark::DoNotOptimize(TakeLine(length, FixedNoon));
        }
        benchmark::ClobberMemory();
        RepeatCount = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SensorLineLength));
}

} // namespace

BENCHMARK(FrameLine);
BENCHMARK(DecodeLine);
BENCHMARK(FrameAndDecodeLine);
