// sensor433-sim: stands in for the 433 MHz receiver on a pseudo-terminal, so the program can be
// run and tried without the hardware.
#include "tools/sim/capture_reader.h"
#include "tools/sim/receiver_lines.h"
#include "tools/sim/sim_options.h"
#include "tools/sim/sim_port.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <random>

namespace
{

// The handler does no more than set this flag; the main loop reads it between transmissions, so
// the cleanup after the loop runs in normal code and not inside a signal handler.
volatile std::sig_atomic_t StopRequested = 0;

void RequestStop(int)
{
    StopRequested = 1;
}

void HandleSignals()
{
    // Zeroed, so sa_flags lacks SA_RESTART: a blocking call that a signal interrupts can fail with
    // EINTR instead of starting over unnoticed.
    struct sigaction action {
    };
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    // Installed even where the caller ignored them (a background job of a shell script
    // starts with SIGINT ignored): the link must go whichever way the run ends.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Whoever read the device path may have closed our standard output since.
    std::signal(SIGPIPE, SIG_IGN);
}

// Hands out the next transmission's lines; false when there are no more.
using Source = std::function<bool(std::vector<std::string>&)>;

// The replay and generated sources hold references, so `generator` and `capture` must outlive the
// returned function. The fixed line is copied into its source, which never runs out; only a replay
// ends by itself.
Source MakeSource(const SimOptions& options, TrafficGenerator& generator, CaptureReader& capture)
{
    switch (options.source) {
    case SimOptions::Source::FixedLine: {
        const std::vector<std::string> lines(static_cast<size_t>(options.repeat),
                                             options.line + LineEnd);
        return [lines](std::vector<std::string>& out) {
            out = lines;
            return true;
        };
    }
    case SimOptions::Source::Replay:
        return [&capture](std::vector<std::string>& out) { return capture.Next(out); };
    case SimOptions::Source::Generated:
        break;
    }
    return [&generator](std::vector<std::string>& out) {
        out = generator.Next().lines;
        return true;
    };
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "sensor433-sim: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    SimOptions options;
    std::string error;
    if (!ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "sensor433-sim: %s\n\n%s", error.c_str(), SimUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(SimVersion().c_str(), stdout);
        return 0;
    }

    CaptureReader capture;
    // Opened before the port and the link are made, so a capture that can't be read ends the run
    // with nothing to undo.
    if (options.source == SimOptions::Source::Replay && !capture.Open(options.replayPath, error))
        return Fail(error);

    // Must come before MakeLink: from here on SIGINT, SIGTERM and SIGHUP no longer kill the
    // process, so a run stopped by one still reaches RemoveLink.
    HandleSignals();
    SimPort port(StopRequested);
    if (!port.Open(error))
        return Fail(error);
    if (!options.linkPath.empty() && !MakeLink(options.linkPath, port.DevicePath(), error))
        return Fail(error);

    std::printf("%s\n", port.DevicePath().c_str());
    // Standard output is fully buffered when it is a pipe; without the flush a script waiting for
    // the path would not see it while the simulator runs.
    std::fflush(stdout);

    TrafficGenerator generator(options.seed ? *options.seed : std::random_device{}(),
                               options.repeat);
    const Source next = MakeSource(options, generator, capture);
    const bool pauses = options.pace && !options.stream;
    // A given first delay counts even when the run is otherwise without pauses.
    double pause = options.firstDelay ? *options.firstDelay
                   : pauses           ? generator.Pause(options.interval)
                                      : 0.0;

    uint64_t sent = 0;
    bool finished = false;
    std::vector<std::string> lines;
    while (!StopRequested && !finished) {
        // Fetched before the pause, so a replay that has run out ends at once instead of waiting
        // one more interval.
        if (!next(lines)) {
            finished = true;
            break;
        }
        if (pause > 0) {
            if (!port.Wait(pause))
                break;
        }
        for (const std::string& line : lines) {
            if (!port.Send(line, options.pace))
                break;
            // Counts lines, not transmissions: with a count of 5 and 3 repeats, the run ends after
            // the second line of the second transmission.
            if (options.count && ++sent == *options.count) {
                finished = true;
                break;
            }
        }
        pause = pauses ? generator.Pause(options.interval) : 0.0;
    }

    if (finished && !StopRequested)
        port.Linger(options.linger);
    if (!options.linkPath.empty())
        RemoveLink(options.linkPath, port.DevicePath());
    // A read error ends the loop just as the end of the capture does; only this check, made once
    // the link is gone, turns it into exit status 1.
    if (!capture.Error().empty())
        return Fail(capture.Error());
    return 0;
}
