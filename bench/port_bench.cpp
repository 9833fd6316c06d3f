// The poll step through a real pseudo-terminal fed by the receiver simulator: its throughput,
// what a read with nothing waiting costs, and how long a poll lasts under a steady stream.
#include "bench/poll_step.h"
#include "bench/simulated_port.h"
#include "serial/serial.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// The window polls every 11th tick of its 50 ms timer.
constexpr auto PollPeriod = std::chrono::milliseconds(PollPeriodMs * (PollPeriodReset + 1));

// The median, the 99th percentile and the largest of `samples` (milliseconds), as plain counters.
void ReportSpread(benchmark::State& state, std::vector<double> samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&samples](double fraction) {
        const size_t rank = static_cast<size_t>(fraction * static_cast<double>(samples.size()));
        return samples[std::min(rank, samples.size() - 1)];
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = samples.back();
}

bool Open(benchmark::State& state, const SimulatedPort& port)
{
    if (port.Error().empty())
        return true;
    state.SkipWithError(port.Error().c_str());
    return false;
}

// Polls back to back, each as long as bytes keep coming, against the unpaced simulator.
// One poll step, timed as the iteration's time and kept as a sample in milliseconds.
void TimedPoll(benchmark::State& state, PollTally& tally, std::vector<double>& samples)
{
    const auto start = Clock::now();
    PollStep(tally);
    const auto took = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    samples.push_back(Milliseconds(took).count());
}

void PollThroughput(benchmark::State& state)
{
    SimulatedPort port(SIMULATOR_PATH, {"--no-pace", "--seed", "1"});
    if (!Open(state, port))
        return;
    ResetReception();
    PollTally tally;
    for (auto _ : state)
        PollStep(tally);
    state.SetBytesProcessed(static_cast<int64_t>(tally.bytes));
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(tally.lines), benchmark::Counter::kIsRate);
    state.counters["x_wire"] = benchmark::Counter(
        static_cast<double>(tally.bytes) / WireBytesPerSecond, benchmark::Counter::kIsRate);
    // What the table holds the throughput against.
    state.counters["wire_bytes_per_second"] = WireBytesPerSecond;
}

// The same pseudo-terminal read 4 KiB at a time: what the simulator and the kernel deliver,
// the ceiling for the poll step above.
void PtyCeiling(benchmark::State& state)
{
    SimulatedPort port(SIMULATOR_PATH, {"--no-pace", "--seed", "1"});
    if (!Open(state, port))
        return;
    char buffer[4096];
    uint64_t bytes = 0;
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::milliseconds(PollBudgetMs);
        while (Clock::now() < end) {
            const ssize_t got = read(PortHandle, buffer, sizeof buffer);
            if (got > 0)
                bytes += static_cast<uint64_t>(got);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["x_wire"] = benchmark::Counter(static_cast<double>(bytes) / WireBytesPerSecond,
                                                  benchmark::Counter::kIsRate);
}

// A one-byte read on a line that stays quiet: it must come back empty within its 3 ms.
void QuietRead(benchmark::State& state)
{
    SimulatedPort port(SIMULATOR_PATH, {"--first-delay", "86400"});
    if (!Open(state, port))
        return;
    std::vector<double> samples;
    char byte = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int32_t result = SerialRead(PortHandle, &byte, 1);
        const auto took = Clock::now() - start;
        if (result != SerialNoByte) {
            state.SkipWithError("the quiet line delivered something");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        samples.push_back(Milliseconds(took).count());
    }
    ReportSpread(state, samples);
}

// Polls at the window's pace while the simulator streams at 9600 baud without pauses: each
// poll finds about half a second of backlog and then the trickle behind it.
void PollAtWindowPace(benchmark::State& state)
{
    SimulatedPort port(SIMULATOR_PATH, {"--stream", "--seed", "1"});
    if (!Open(state, port))
        return;
    ResetReception();
    PollTally tally;
    std::vector<double> samples;
    auto next = Clock::now() + PollPeriod;
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += PollPeriod;
        TimedPoll(state, tally, samples);
    }
    ReportSpread(state, samples);
    state.counters["lines"] = static_cast<double>(tally.lines);
    state.counters["shown"] = static_cast<double>(tally.shown);
}

// Polls back to back against the unpaced simulator, the heaviest load there is: whenever the
// simulator keeps ahead of the reader, a poll runs until its time budget ends it, so the longest
// shows how closely that bound holds.
void PollUnderFlood(benchmark::State& state)
{
    SimulatedPort port(SIMULATOR_PATH, {"--no-pace", "--seed", "1"});
    if (!Open(state, port))
        return;
    ResetReception();
    PollTally tally;
    std::vector<double> samples;
    for (auto _ : state)
        TimedPoll(state, tally, samples);
    ReportSpread(state, samples);
}

} // namespace

BENCHMARK(PollThroughput)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PtyCeiling)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(QuietRead)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PollAtWindowPace)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PollUnderFlood)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
