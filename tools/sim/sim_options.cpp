// The simulator's command line: its options, checked, and its usage text.
#include "tools/sim/sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{

// Accepts plain decimal digits only, from 0 up to and including `largest`. The check of the first
// character matters because strtoull skips leading spaces and takes a sign: "-1" would come back
// as 18446744073709551615. `value` is written only on success.
bool ParseWhole(const std::string& text, uint64_t largest, uint64_t& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // left there would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    // `end` must have reached the end of the text: "12x" stops at the x and is refused.
    if (errno != 0 || *end != '\0' || parsed > largest)
        return false;
    value = parsed;
    return true;
}

// Takes what strtod takes, fractions and exponents included ("0.5", "2e1"), within 0 to 86400.
// `value` is written only on success.
bool ParseSeconds(const std::string& text, double& value)
{
    // For an empty text strtod leaves `end` on the terminating zero, so the test below would let
    // it through as 0 seconds.
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // A day is far more than anyone waits for a test line; it also keeps the deadline
    // arithmetic well inside its types.
    if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < 0 || parsed > 86400)
        return false;
    value = parsed;
    return true;
}

} // namespace

// Works from left to right and writes into `options` as it goes: a repeated option overwrites the
// earlier one, options not given keep the value they came in with, and after a false return some
// may already be changed. --help does not end the parsing, so a mistake after it still fails.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error)
{
    // Kept apart from the text itself because --line may be given an empty one.
    bool haveLine = false;
    bool haveReplay = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        const size_t equals = name.find('=');
        // Splits at the first equals sign, so "--line=a=b" gives the value "a=b". Single-dash
        // names are not split: "-h=1" ends up as an unknown option.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.erase(equals);
        }

        const auto flag = [&]() {
            // Tests whether a value was given, not whether it has text, so "--stream=" is refused
            // too.
            if (inlineValue) {
                error = name + " takes no value";
                return false;
            }
            return true;
        };
        std::string value;
        const auto take = [&]() {
            if (inlineValue) {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            // Moves the loop's own index on, so that the value is not read again as an option. The
            // next argument is taken whatever it looks like: "--line --stream" makes "--stream"
            // the text.
            value = args[++i];
            return true;
        };
        const auto bad = [&]() {
            error = "bad value for " + name + ": '" + value + "'";
            return false;
        };

        uint64_t whole = 0;
        if (name == "--help" || name == "-h") {
            if (!flag())
                return false;
            options.help = true;
        } else if (name == "--version") {
            if (!flag())
                return false;
            options.version = true;
        } else if (name == "--stream") {
            if (!flag())
                return false;
            options.stream = true;
        } else if (name == "--no-pace") {
            if (!flag())
                return false;
            options.pace = false;
        } else if (name == "--line") {
            if (!take())
                return false;
            options.line = value;
            haveLine = true;
        } else if (name == "--replay") {
            if (!take())
                return false;
            if (value.empty())
                return bad();
            options.replayPath = value;
            haveReplay = true;
        } else if (name == "--link") {
            if (!take())
                return false;
            if (value.empty())
                return bad();
            options.linkPath = value;
        } else if (name == "--count") {
            if (!take())
                return false;
            if (!ParseWhole(value, std::numeric_limits<uint64_t>::max(), whole) || whole == 0)
                return bad();
            options.count = whole;
        } else if (name == "--seed") {
            if (!take())
                return false;
            // Zero is a valid seed here, unlike the zero of --count and --repeat. The limit keeps
            // the cast below from cutting anything off: 4294967296 is refused rather than turned
            // into 0.
            if (!ParseWhole(value, std::numeric_limits<uint32_t>::max(), whole))
                return bad();
            options.seed = static_cast<uint32_t>(whole);
        } else if (name == "--repeat") {
            if (!take())
                return false;
            if (!ParseWhole(value, 100, whole) || whole == 0)
                return bad();
            options.repeat = static_cast<int>(whole);
        } else if (name == "--interval") {
            if (!take())
                return false;
            if (!ParseSeconds(value, options.interval) || options.interval == 0)
                return bad();
        } else if (name == "--first-delay") {
            // Goes through a local because the option is an optional: a given 0 must stay distinct
            // from no value, which means one interval.
            double seconds = 0;
            if (!take())
                return false;
            if (!ParseSeconds(value, seconds))
                return bad();
            options.firstDelay = seconds;
        } else if (name == "--linger") {
            if (!take())
                return false;
            if (!ParseSeconds(value, options.linger))
                return bad();
        } else if (name.rfind("-", 0) == 0) {
            // `name` has lost any inline value by now, so "--foo=3" is reported as "--foo".
            error = "unknown option " + name;
            return false;
        } else {
            error = "unexpected argument '" + name + "'";
            return false;
        }
    }

    // Checked after the loop, so the order of the two options does not matter.
    if (haveLine && haveReplay) {
        error = "--line and --replay do not go together";
        return false;
    }
    if (haveLine)
        options.source = SimOptions::Source::FixedLine;
    if (haveReplay)
        options.source = SimOptions::Source::Replay;
    return true;
}

std::string SimUsage()
{
    // The raw text is split once to insert the repeat default. The parenthesis before the closing
    // quote ends the raw string; the one readers see opens the second piece. The defaults for
    // --interval and --linger are typed in and must be kept in step with SimOptions.
    return R"(Usage: sensor433-sim [options]

Stands in for the 433 MHz receiver: opens a pseudo-terminal, prints its device path on the
first line of standard output, and writes receiver lines to it at 9600 baud. As on a real
line, paced lines sent while no reader has the device open are lost; unpaced ones wait for a
reader.

  --link PATH         also make PATH a symbolic link to the device (replaces a symbolic link,
                      never another file); removed again on exit
  --line TEXT         send TEXT (CR LF added) instead of generated readings
  --replay FILE       send the lines of a capture file (a regular file, its lines LF or
                      CR LF ended), read as they go out, then stop;
                      back-to-back repeats of a line go out as one transmission
  --count N           stop after N lines
  --seed N            seed of the generated traffic (0 .. 4294967295), for a repeatable run
  --repeat N          lines per transmission for generated traffic and --line (default )" +
           std::to_string(RepeatsPerTransmission) + R"()
  --interval SECONDS  time between transmissions, give or take 15 % (default 3)
  --first-delay SECONDS
                      time before the first transmission (default: one interval; none with
                      --stream or --no-pace)
  --stream            no pauses between transmissions
  --no-pace           as fast as possible: no 9600 baud pacing and no pauses
  --linger SECONDS    after the last line, keep the port up while a reader has it open, so
                      that it can take the bytes, at most this long (default 2)
  --help              show this text
  --version           show the version

Ends on SIGINT, SIGTERM or SIGHUP. Exit status: 0 done, 1 failure, 2 bad command line.
)";
}

std::string SimVersion()
{
    return std::string("sensor433-sim ") + SENSOR433_VERSION + "\n";
}
