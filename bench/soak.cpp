// soak [SENSOR_LINES] [SEED]: sends at least SENSOR_LINES sensor lines (default one million) of
// generated traffic from the unpaced simulator through a pseudo-terminal, the real poll step and
// the decoder, and checks that every line arrives intact and in order, that every sensor line
// is decoded to the values sent, and that resident memory does not grow from the end of the
// first 100 000 lines to the end of the last. Exit status 0 when all of that holds.
#include "bench/poll_step.h"
#include "bench/sent_lines.h"
#include "bench/simulated_port.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr uint64_t Block = 100000;

// VmRSS in kB, from /proc/self/status.
long ResidentKb(const char* field = "VmRSS:")
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kb = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0) {
            kb = std::strtol(line + length, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t target = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const uint32_t seed =
        argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 433;
    if (target < 2 * Block) {
        std::fprintf(stderr, "soak: at least %llu sensor lines\n",
                     static_cast<unsigned long long>(2 * Block));
        return 2;
    }

    uint64_t sensorLines = 0;
    const uint64_t total = SentLines::LinesHolding(seed, target, sensorLines);

    // The first line waits a second: the open drops whatever arrived before it, as it must for
    // a receiver that was talking before the program came, and the soak counts every line.
    SimulatedPort port(SIMULATOR_PATH, {"--no-pace", "--first-delay", "1", "--seed",
                                        std::to_string(seed), "--count", std::to_string(total)});
    if (!port.Error().empty()) {
        std::fprintf(stderr, "soak: %s\n", port.Error().c_str());
        return 1;
    }

    SentLines expected(seed);
    uint64_t wrong = 0;
    uint64_t misread = 0;
    uint64_t verified = 0;
    long rssFirst = 0;
    long rssLastStart = 0;
    PollTally tally;
    const auto onLine = [&](const LineDisplay& shown) {
        SentReading sent{};
        bool intact = false;
        const std::string line = expected.Next(sent, intact);
        if (line != shown.rawText)
            ++wrong;
        if (intact) {
            const Reading& reading = shown.reading;
            if (!shown.sensorLine || reading.channel != sent.channel ||
                reading.temperature != sent.tenths || reading.humidity != sent.humidity ||
                reading.flags != sent.flags)
                ++misread;
            else
                ++verified;
        }
        if (tally.lines == Block)
            rssFirst = ResidentKb();
        if (tally.lines == total - Block)
            rssLastStart = ResidentKb();
    };

    const auto start = Clock::now();
    auto lastProgress = start;
    while (tally.lines < total) {
        const uint64_t before = tally.lines;
        const PollEnd end = PollStep(tally, onLine);
        const auto now = Clock::now();
        if (tally.lines != before)
            lastProgress = now;
        // The simulator hangs up once it is done; lines missing by then never come.
        if (end == PollEnd::Failed || now - lastProgress > std::chrono::seconds(10))
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long rssEnd = ResidentKb();
    const long peak = ResidentKb("VmHWM:");
    port.WaitForExit(5);

    const bool complete = tally.lines == total && wrong == 0;
    const bool decoded = tally.decoded == sensorLines && misread == 0;
    const bool flat = rssEnd <= rssFirst;
    std::printf("lines sent                %llu\n", static_cast<unsigned long long>(total));
    std::printf("lines received            %llu\n", static_cast<unsigned long long>(tally.lines));
    std::printf("lines not as sent         %llu\n", static_cast<unsigned long long>(wrong));
    std::printf("sensor lines sent         %llu\n", static_cast<unsigned long long>(sensorLines));
    std::printf("sensor lines decoded      %llu\n", static_cast<unsigned long long>(tally.decoded));
    std::printf("intact readings verified  %llu (misread %llu)\n",
                static_cast<unsigned long long>(verified),
                static_cast<unsigned long long>(misread));
    std::printf("readings shown by filter  %llu\n", static_cast<unsigned long long>(tally.shown));
    std::printf("bytes                     %llu in %.1f s (%.0f bytes/s, %.0f x wire rate)\n",
                static_cast<unsigned long long>(tally.bytes), seconds,
                static_cast<double>(tally.bytes) / seconds,
                static_cast<double>(tally.bytes) / seconds / WireBytesPerSecond);
    std::printf("VmRSS after first %llu   %ld kB\n", static_cast<unsigned long long>(Block),
                rssFirst);
    std::printf("VmRSS before last %llu   %ld kB\n", static_cast<unsigned long long>(Block),
                rssLastStart);
    std::printf("VmRSS at the end          %ld kB (growth %ld kB; VmHWM %ld kB)\n", rssEnd,
                rssEnd - rssFirst, peak);
    std::printf("soak: %s\n", complete && decoded && flat ? "PASS" : "FAIL");
    return complete && decoded && flat ? 0 : 1;
}
