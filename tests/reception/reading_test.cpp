/*
 * Checks the way from a receiver line's text to what is displayed: fields are decoded at fixed
 * offsets, numbers parsed, values formatted as UTF-8, and readings let through only once a
 * temperature has repeated often enough. SensorText builds the lines, and Decode passes them
 * through SplitRecord and then DecodeReading over a buffer that still holds an older line. Most
 * checks are tables of cases run by parameterized tests. Buffers, the last temperature and the
 * repeat count are locals handed to the functions under test, so no test here sets up state for
 * another.
 */
#include "reception/reception.h"
#include "tests/case_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// Stands at global scope, beside Reading, because gtest's templates find it by argument-dependent
// lookup; inside the unnamed namespace below, EXPECT_EQ on two readings would not compile.
static bool operator==(const Reading& a, const Reading& b)
{
    return a.channel == b.channel && a.temperature == b.temperature && a.humidity == b.humidity &&
           a.flags == b.flags;
}

// Lets a failed EXPECT_EQ name the four fields; gtest prints the raw bytes of a type that has no
// printer.
static std::ostream& operator<<(std::ostream& out, const Reading& r)
{
    return out << "{channel " << r.channel << ", temperature " << r.temperature << ", humidity "
               << r.humidity << ", flags " << r.flags << "}";
}

namespace
{

// A receiver line's text with each field written at its offset over blanks, the way the
// receiver pads them.
std::string SensorText(const std::string& channel, const std::string& temperature,
                       const std::string& humidity, const std::string& flags)
{
    // Starts with the blanks up to the flags, so the finished text is FlagsOffset plus the length
    // of the flags. Each replace below swaps a field and its comma for as many blanks, which keeps
    // the later offsets in place.
    std::string text(FlagsOffset, ' ');
    text.replace(0, 6, "Canal,");
    // The fields must be written from left to right. A ten-digit channel fills offsets 6 to 15 and
    // its comma lands on 16, where the temperature then overwrites it. In LimitsExact the channel
    // text therefore runs on as "2147483647-2147483648" and still parses as 2147483647, since the
    // number ends at the minus sign.
    text.replace(ChannelOffset, channel.size() + 1, channel + ",");
    text.replace(TemperatureOffset, temperature.size() + 1, temperature + ",");
    text.replace(HumidityOffset, humidity.size() + 1, humidity + ",");
    return text + flags;
}

// 43 bytes: the channel is at offset 6, the temperature at 16, the humidity at 30 and the flags at
// 42. The temperature is in tenths, so 215 means 21.5 degrees.
const std::string Example = "Canal,1,        215,          56,         3";

// Decodes a line text the way a poll does: into a record that still holds an earlier, longer
// text, split at its commas.
Reading Decode(const std::string& text)
{
    // The nines and the unterminated copy of Example leave digits behind wherever the new text is
    // shorter. With "Canal,1," the terminator falls at offset 8 while "215" still stands at 16, so
    // a decoder that ignored the length would report 215 instead of 0.
    char record[RecordCapacity];
    std::memset(record, '9', sizeof record);
    std::memcpy(record, Example.c_str(), Example.size());
    // Copies the terminator too, which ends the last field; without it the flags would run on into
    // the nines. The text and its terminator must fit in RecordCapacity.
    std::memcpy(record, text.c_str(), text.size() + 1);
    SplitRecord(record, sizeof record);
    return DecodeReading(record, text.size());
}

// Ties the helper to the literal line: if an offset constant and the receiver's layout drift
// apart, this fails and shows that the lines built by SensorText are no longer realistic.
TEST(SensorText, MatchesTheReceiverLayout)
{
    EXPECT_EQ(SensorText("1", "215", "56", "3"), Example);
}

struct DecodeCase {
    const char* name;
    std::string text;
    Reading reading;
};

class Decoding : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(Decoding, ReadsTheFourFields)
{
    EXPECT_EQ(Decode(GetParam().text), GetParam().reading) << '"' << GetParam().text << '"';
}

// A field that starts at or past the end of the text counts as 0: without flags the text is 42
// bytes long, exactly FlagsOffset. A field cut part-way gives the digits that are left, so a text
// ending one byte into "215" reads as 2. Parsing stops at the first non-digit, which makes "21.5"
// read as 21, not 215.
INSTANTIATE_TEST_SUITE_P(
    Lines, Decoding,
    ::testing::Values(
        DecodeCase{"WorkedExample", Example, {1, 215, 56, 3}},
        DecodeCase{"Flags0", SensorText("2", "180", "40", "0"), {2, 180, 40, 0}},
        DecodeCase{"Flags1", SensorText("2", "180", "40", "1"), {2, 180, 40, 1}},
        DecodeCase{"Flags2", SensorText("2", "180", "40", "2"), {2, 180, 40, 2}},
        DecodeCase{"Flags4", SensorText("2", "180", "40", "4"), {2, 180, 40, 4}},
        DecodeCase{"Flags7", SensorText("2", "180", "40", "7"), {2, 180, 40, 7}},
        DecodeCase{"FlagsMissing", SensorText("2", "180", "40", ""), {2, 180, 40, 0}},
        DecodeCase{"FlagsFollowedByText", SensorText("2", "180", "40", "3 ok"), {2, 180, 40, 3}},
        DecodeCase{"NegativeTenths", SensorText("3", "-5", "90", "3"), {3, -5, 90, 3}},
        DecodeCase{"NegativeDegrees", SensorText("3", "-123", "90", "3"), {3, -123, 90, 3}},
        DecodeCase{"PlusSign", SensorText("3", "+70", "90", "3"), {3, 70, 90, 3}},
        DecodeCase{
            "BlanksBeforeNumbers", SensorText(" 4", "\t 215", "  56", " 3"), {4, 215, 56, 3}},
        DecodeCase{"NonNumericFields", SensorText("x", "--5", "%", "a3"), {0, 0, 0, 0}},
        DecodeCase{"DigitsThenText", SensorText("5a", "21.5", "56%", "3x"), {5, 21, 56, 3}},
        DecodeCase{"EmptyFields", SensorText("", "", "", ""), {0, 0, 0, 0}},
        DecodeCase{"HugeFieldsSaturate",
                   SensorText("9999999999", "2147483648", "-2147483649", "99999999999999999999"),
                   {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX}},
        DecodeCase{"LimitsExact",
                   SensorText("2147483647", "-2147483648", "0", "3"),
                   {INT32_MAX, INT32_MIN, 0, 3}},
        // Past the end of a short text the record still holds the earlier line's digits.
        DecodeCase{"EndsBeforeTemperature", "Canal,1,", {1, 0, 0, 0}},
        DecodeCase{"EndsAtTemperature", Example.substr(0, TemperatureOffset), {1, 0, 0, 0}},
        DecodeCase{"EndsInsideTemperature", Example.substr(0, TemperatureOffset + 1), {1, 2, 0, 0}},
        DecodeCase{"EndsBeforeHumidity", Example.substr(0, HumidityOffset), {1, 215, 0, 0}},
        DecodeCase{"EndsBeforeFlags", Example.substr(0, FlagsOffset), {1, 215, 56, 0}},
        DecodeCase{"EndsBeforeChannel", "Canal,", {0, 0, 0, 0}},
        DecodeCase{"Empty", "", {0, 0, 0, 0}}),
    CaseName());

struct NumberCase {
    std::string text;
    int32_t value;
};

// Prints the text quoted and escaped, so the control characters and the \xa0 byte stay readable in
// a failure. It is found through the namespace of NumberCase.
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.text);
}

class Number : public ::testing::TestWithParam<NumberCase>
{
};

// Leading white space is skipped, one sign is accepted, and digits are read up to the first other
// character; no digits gives 0. Values out of range stop at the int32_t limits, where atoi leaves
// the result undefined.
TEST_P(Number, ParsesAsAtoiButSaturates)
{
    EXPECT_EQ(ParseNumber(GetParam().text.c_str()), GetParam().value)
        << '"' << GetParam().text << '"';
}

// 4294967296 is 2^32 and would wrap to 0 in 32 bits; the 400 nines overflow 64 bits as well. The
// thirty-digit text with leading zeros shows that the value decides, not the number of digits.
// "\xa0" and "5" are separate literals because a hex escape would otherwise take in the 5.
INSTANTIATE_TEST_SUITE_P(
    Texts, Number,
    ::testing::Values(NumberCase{"", 0}, NumberCase{"0", 0}, NumberCase{"42", 42},
                      NumberCase{"007", 7}, NumberCase{"-7", -7}, NumberCase{"+7", 7},
                      NumberCase{"-0", 0}, NumberCase{" \t\n\v\f\r12", 12}, NumberCase{"12 34", 12},
                      NumberCase{"1,2", 1}, NumberCase{"-", 0}, NumberCase{"+", 0},
                      NumberCase{"--5", 0}, NumberCase{"+-5", 0}, NumberCase{"- 5", 0},
                      NumberCase{"x5", 0},
                      NumberCase{"\xa0"
                                 "5",
                                 0},
                      NumberCase{"0x1F", 0}, NumberCase{"2147483647", INT32_MAX},
                      NumberCase{"2147483648", INT32_MAX}, NumberCase{"-2147483647", -INT32_MAX},
                      NumberCase{"-2147483648", INT32_MIN}, NumberCase{"-2147483649", INT32_MIN},
                      NumberCase{"4294967296", INT32_MAX}, NumberCase{"-4294967296", INT32_MIN},
                      NumberCase{"000000000000000000002147483647", INT32_MAX},
                      NumberCase{std::string(400, '9'), INT32_MAX},
                      NumberCase{"-" + std::string(400, '9'), INT32_MIN}));

enum class Text { Channel, Temperature, Humidity };

struct TextCase {
    Text kind;
    int32_t value;
    std::string bytes;
};

// Leaves out the kind, so the three INT32_MIN cases print alike and differ only in their index.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.value;
}

class Texts : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(Texts, AreExactUtf8)
{
    char out[ScratchCapacity];
    // Filled with a non-zero byte so that a terminator found later must have been written by the
    // formatter.
    std::memset(out, '#', sizeof out);
    switch (GetParam().kind) {
    case Text::Channel:
        FormatChannel(out, sizeof out, GetParam().value);
        break;
    case Text::Temperature:
        FormatTemperature(out, sizeof out, GetParam().value);
        break;
    case Text::Humidity:
        FormatHumidity(out, sizeof out, GetParam().value);
        break;
    }
    // Has to be an ASSERT: it leaves the test before std::string reads past the end of an
    // unterminated buffer.
    ASSERT_NE(std::memchr(out, '\0', sizeof out), nullptr);
    EXPECT_EQ(std::string(out), GetParam().bytes);
}

// -5 must keep its sign although -5 / 10 is 0, and INT32_MIN has no positive counterpart in 32
// bits, so negating it first would overflow. \xC2\xBA is U+00BA; the C after it is a literal of
// its own because C is a hex digit and would join the escape.
INSTANTIATE_TEST_SUITE_P(Values, Texts,
                         ::testing::Values(TextCase{Text::Channel, 2, "Canal 2"},
                                           TextCase{Text::Channel, INT32_MIN, "Canal -2147483648"},
                                           TextCase{Text::Temperature, 215,
                                                    "21.5 \xC2\xBA"
                                                    "C"},
                                           TextCase{Text::Temperature, 7,
                                                    "0.7 \xC2\xBA"
                                                    "C"},
                                           TextCase{Text::Temperature, 0,
                                                    "0.0 \xC2\xBA"
                                                    "C"},
                                           TextCase{Text::Temperature, -5,
                                                    "-0.5 \xC2\xBA"
                                                    "C"},
                                           TextCase{Text::Temperature, -10,
                                                    "-1.0 \xC2\xBA"
                                                    "C"},
                                           TextCase{Text::Temperature, -123,
                                                    "-12.3 \xC2\xBA"
                                                    "C"},
                                           TextCase{Text::Temperature, 1000,
                                                    "100.0 \xC2\xBA"
                                                    "C"},
                                           TextCase{Text::Temperature, INT32_MAX,
                                                    "214748364.7 \xC2\xBA"
                                                    "C"},
                                           TextCase{Text::Temperature, INT32_MIN,
                                                    "-214748364.8 \xC2\xBA"
                                                    "C"},
                                           TextCase{Text::Humidity, 56, "56%"},
                                           TextCase{Text::Humidity, 0, "0%"},
                                           TextCase{Text::Humidity, INT32_MIN, "-2147483648%"}));

TEST(TextsBounded, TruncateToTheGivenSize)
{
    char out[ScratchCapacity];
    std::memset(out, '#', sizeof out);
    // A size of 4 leaves room for "-12" and the terminator. The fifth byte must still be '#',
    // which is why the comparison takes five bytes explicitly instead of stopping at the zero.
    FormatTemperature(out, 4, -123);
    EXPECT_EQ(std::string(out, 5), std::string("-12\0#", 5));
}

struct FilterStep {
    int32_t temperature;
    int32_t flags;
    bool refreshBefore; // a clock refresh sets the count back to 0 before this line
};

struct FilterCase {
    const char* name;
    // The filter's state before the first step; a first step with this same temperature already
    // counts as a repeat.
    int32_t lastTemperature;
    int32_t repeatCount;
    std::vector<FilterStep> steps;
    std::vector<int32_t> shown; // temperatures of the lines let through, in order
};

class Filter : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(Filter, ShowsOnlyRepeatedValidReadings)
{
    // Copies, because FilterReading updates both values through its parameters and they must carry
    // over from one step to the next.
    int32_t lastTemperature = GetParam().lastTemperature;
    int32_t repeatCount = GetParam().repeatCount;
    std::vector<int32_t> shown;
    for (const FilterStep& step : GetParam().steps) {
        if (step.refreshBefore)
            repeatCount = 0;
        const Reading reading{1, step.temperature, 50, step.flags};
        if (FilterReading(reading, lastTemperature, repeatCount))
            shown.push_back(step.temperature);
        // The temperature is remembered after every line, let through or not, so the next line is
        // compared with its direct predecessor.
        EXPECT_EQ(lastTemperature, step.temperature);
    }
    EXPECT_EQ(shown, GetParam().shown);
}

// A reading is shown from a count of 3 on. Starting from 180, four lines of 215 bring the count to
// 0, 1, 2 and 3, so the fourth is shown. A new value does not clear the count, so 230 passes at
// once. A refresh before the fourth line makes its count 1 and nothing is shown. At INT32_MAX the
// count must stay put, as one more would overflow.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Filter,
    ::testing::Values(
        FilterCase{
            "FourthRepeatShownThenNewValueToo",
            180,
            0,
            {{215, 3, false}, {215, 3, false}, {215, 3, false}, {215, 3, false}, {230, 3, false}},
            {215, 230}},
        FilterCase{"RefreshRestartsTheCount",
                   180,
                   0,
                   {{215, 3, false}, {215, 3, false}, {215, 3, false}, {215, 3, true}},
                   {}},
        FilterCase{
            "FirstLineAtZeroIsARepeat", 0, 0, {{0, 3, false}, {0, 3, false}, {0, 3, false}}, {0}},
        // Two channels with different temperatures interleaved never repeat.
        FilterCase{"ChannelsNotToldApart",
                   180,
                   0,
                   {{215, 3, false},
                    {120, 3, false},
                    {215, 3, false},
                    {120, 3, false},
                    {215, 3, false},
                    {120, 3, false}},
                   {}},
        FilterCase{"InvalidFlagsNeverShown",
                   215,
                   1000,
                   {{215, 0, false},
                    {215, 1, false},
                    {215, 2, false},
                    {215, 4, false},
                    {215, 7, false},
                    {215, 1, false}},
                   {215}},
        FilterCase{
            "CountSaturates", 215, INT32_MAX, {{215, 3, false}, {215, 3, false}}, {215, 215}}),
    CaseName());

// The channel plays no part in the comparison: 215 from channels 1, 2, 3 and 1 counts 0, 1, 2 and
// 3, so only the fourth line is shown.
TEST(FilterChannels, SameTemperatureOnAnyChannelCounts)
{
    int32_t lastTemperature = 180;
    int32_t repeatCount = 0;
    std::vector<bool> shown;
    for (int32_t channel : {1, 2, 3, 1})
        shown.push_back(FilterReading({channel, 215, 50, 3}, lastTemperature, repeatCount));
    EXPECT_EQ(shown, (std::vector<bool>{false, false, false, true}));
}

} // namespace
