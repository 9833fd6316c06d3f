/*
 * Checks how command lines become SimOptions: a table of accepted and a table of refused argument
 * lists each drive a parameterised test, and a last test compares the version text. Accepted lists
 * are judged through Summary, which turns the options into one string, so a failure shows the
 * parsed and the expected set side by side. A refused list must give false and an error message.
 */
#include "tools/sim/sim_options.h"

#include "tests/case_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace
{

using Args = std::vector<std::string>;

// Every field, so that a row's expectation covers the options it did not mention too.
std::string Summary(const SimOptions& o)
{
    std::ostringstream text;
    // An optional value that was not given prints as "-", which keeps it apart from one set to 0.
    text << "source=" << static_cast<int>(o.source) << " line=" << o.line
         << " replay=" << o.replayPath << " count=" << (o.count ? std::to_string(*o.count) : "-")
         << " seed=" << (o.seed ? std::to_string(*o.seed) : "-") << " repeat=" << o.repeat
         << " interval=" << o.interval
         << " first=" << (o.firstDelay ? std::to_string(*o.firstDelay) : "-")
         << " linger=" << o.linger << " stream=" << o.stream << " pace=" << o.pace
         << " link=" << o.linkPath << " help=" << o.help << " version=" << o.version;
    return text.str();
}

using Source = SimOptions::Source;

struct GoodCase {
    std::string name;
    Args args;
    std::function<void(SimOptions&)> expect; // from the defaults to what `args` ask for
};

// The rows use both spellings, a value as the next argument and a value after an equals sign. Seed
// 4294967295 is the largest unsigned 32-bit number; one more is refused in BadCommandLines. A
// linger of 0 is accepted, unlike an interval of 0.
const GoodCase GoodCases[] = {
    {"NoArguments", {}, [](SimOptions&) {}},
    {"FixedLineCountedUnpacedLinked",
     {"--line", "Canal,1,x", "--count", "3", "--no-pace", "--link", "/tmp/p/com1"},
     [](SimOptions& o) {
         o.source = Source::FixedLine;
         o.line = "Canal,1,x";
         o.count = 3;
         o.pace = false;
         o.linkPath = "/tmp/p/com1";
     }},
    {"CountSeedStreamRepeat",
     {"--count=5", "--seed=4294967295", "--stream", "--repeat", "1"},
     [](SimOptions& o) {
         o.count = 5;
         o.seed = 4294967295u;
         o.stream = true;
         o.repeat = 1;
     }},
    {"ReplayIntervalLingerFirstDelay",
     {"--replay", "capture.txt", "--interval", "0.5", "--linger", "0", "--first-delay=1"},
     [](SimOptions& o) {
         o.source = Source::Replay;
         o.replayPath = "capture.txt";
         o.interval = 0.5;
         o.linger = 0;
         o.firstDelay = 1.0;
     }},
    // A line may look like an option or hold an equals sign.
    {"LineThatLooksLikeAnOption",
     {"--line", "--count"},
     [](SimOptions& o) {
         o.source = Source::FixedLine;
         // The argument after --line is taken as its value whatever it looks like, so count stays
         // unset.
         o.line = "--count";
     }},
    {"LineWithAnEqualsSign",
     {"--line=a=b"},
     [](SimOptions& o) {
         o.source = Source::FixedLine;
         // Only the first equals sign parts the name from the value.
         o.line = "a=b";
     }},
    {"Help", {"--help"}, [](SimOptions& o) { o.help = true; }},
    {"Version", {"--version"}, [](SimOptions& o) { o.version = true; }},
};

class ParseGoodSimOptions : public testing::TestWithParam<GoodCase>
{
};

TEST_P(ParseGoodSimOptions, ReadsTheCommandLine)
{
    const GoodCase& c = GetParam();
    // Both objects start from the same defaults, so an option that also changes a field its row
    // does not name makes the summaries differ.
    SimOptions expected;
    c.expect(expected);
    SimOptions parsed;
    std::string error;
    EXPECT_TRUE(ParseSimOptions(c.args, parsed, error)) << error;
    EXPECT_EQ(Summary(parsed), Summary(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseGoodSimOptions, testing::ValuesIn(GoodCases), CaseName());

// Besides numbers out of range, the rows cover text after a number, a value missing at the end,
// two sources at once and a value given to a switch. "nan" and "inf" are here because parsers such
// as strtod read them as numbers.
const Args BadCommandLines[] = {
    {"--count", "0"},
    {"--count", "-1"},
    {"--count", "3x"},
    {"--count", ""},
    {"--count"},
    {"--seed", "4294967296"},
    {"--seed", "+1"},
    {"--repeat", "0"},
    {"--repeat", "101"},
    {"--interval", "0"},
    {"--interval", "-1"},
    {"--interval", "nan"},
    {"--interval", "inf"},
    {"--linger", "soon"},
    {"--first-delay", "-0.5"},
    {"--link", ""},
    {"--replay", ""},
    {"--line", "a", "--replay", "capture.txt"},
    {"--stream=yes"},
    {"--frobnicate"},
    {"-x"},
    {"stray"},
};

class ParseBadSimOptions : public testing::TestWithParam<Args>
{
};

TEST_P(ParseBadSimOptions, RefusesTheCommandLine)
{
    SimOptions options;
    std::string error;
    EXPECT_FALSE(ParseSimOptions(GetParam(), options, error));
    EXPECT_FALSE(error.empty());
}

// These rows are bare argument lists without a name, so gtest numbers the cases by position, and a
// row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ParseBadSimOptions, testing::ValuesIn(BadCommandLines));

} // namespace

// The version is the project's, as CMakeLists.txt sets it once.
TEST(SimVersion, IsTheProjectsVersion)
{
    // PROJECT_VERSION_TEXT has to be a string literal, since the compiler joins it with its
    // neighbours.
    EXPECT_EQ(SimVersion(), "sensor433-sim " PROJECT_VERSION_TEXT "\n");
}
