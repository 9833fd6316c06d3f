// The simulator's command line.
#pragma once

#include "reception/receiver_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SimOptions {
    enum class Source { Generated, FixedLine, Replay };
    Source source = Source::Generated;
    std::string line;       // --line, without its CR LF
    std::string replayPath; // --replay

    std::optional<uint64_t> count;       // lines to send before leaving; none: until stopped
    std::optional<uint32_t> seed;        // none: a fresh seed each run
    int repeat = RepeatsPerTransmission; // lines per transmission for --line and generated traffic
    double interval = 3.0;               // seconds between transmissions
    std::optional<double> firstDelay;    // seconds before the first; none: one interval
    double linger = 2.0;                 // after the last line, longest wait for the reader to go
    bool stream = false;                 // no pauses between transmissions
    bool pace = true;                    // bytes at the speed of a 9600 baud line
    std::string linkPath;                // --link
    bool help = false;
    bool version = false; // --version
};

// Reads the arguments after the program name. Returns false with a one-line reason in `error`
// for a command line that cannot be run.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error);

// The --help text.
std::string SimUsage();

// The --version text: "sensor433-sim VERSION" and a line feed.
std::string SimVersion();
