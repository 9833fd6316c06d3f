/*
 * Checks the formatter of receiver lines and the generator of simulated traffic, with a separate
 * strict reader of the line format as the judge. FormatSensorLine is compared with a literal line
 * first, then a table of values is formatted and read back through ReadAtOffsets. The same reader
 * sits behind ValidReading, which tells whether a damaged line could still pass for a good one.
 * The generator tests use fixed seeds and hold each transmission against the state kept from
 * earlier ones.
 */
#include "tools/sim/receiver_lines.h"

#include "tests/case_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{

std::string Blanks(size_t count)
{
    return std::string(count, ' ');
}

struct Fields {
    int channel, tenths, humidity, flags;
};

// Reads a sensor line the way the receiver's format describes it: "Canal," and four numbers
// at fixed offsets, each but the last ended by a comma, blanks in the gaps, CR LF at the end.
// Nothing when the line breaks any of that.
std::optional<Fields> ReadAtOffsets(const std::string& line)
{
    // The size test comes before the second comparison because size() - 2 would wrap round on a
    // shorter line, and compare throws when its start lies past the end.
    if (line.compare(0, 6, "Canal,") != 0 || line.size() < 2 ||
        line.compare(line.size() - 2, 2, "\r\n") != 0)
        return std::nullopt;
    const size_t offsets[] = {ChannelOffset, TemperatureOffset, HumidityOffset, FlagsOffset};
    int values[4] = {};
    size_t at = 6;
    for (int i = 0; i < 4; ++i) {
        // If the number before ran over its slot, `at` is already past the offset: the loop does
        // nothing and the check after it refuses the line. A slot filled to its last character
        // needs no blanks and passes.
        for (; at < offsets[i]; ++at) {
            if (at >= line.size() || line[at] != ' ')
                return std::nullopt;
        }
        if (at != offsets[i])
            return std::nullopt;
        size_t end = at + (line[at] == '-' ? 1 : 0);
        while (end < line.size() && line[end] >= '0' && line[end] <= '9')
            ++end;
        // Refuses an empty field and a lone minus sign, both of which atoi would turn into 0.
        if (end == at || line[end - 1] == '-')
            return std::nullopt;
        values[i] = std::atoi(line.substr(at, end - at).c_str());
        const std::string ending = i < 3 ? "," : "\r\n";
        if (line.compare(end, ending.size(), ending) != 0)
            return std::nullopt;
        at = end + ending.size();
    }
    // Catches text after the first CR LF, such as a second line joined to this one, whose own
    // ending satisfied the check at the top.
    if (at != line.size())
        return std::nullopt;
    return Fields{values[0], values[1], values[2], values[3]};
}

TEST(FormatSensorLine, MatchesTheReceiverByteForByte)
{
    // The temperature starts at 8 + 8 = 16, the humidity at 16 + 4 + 10 = 30 and the flags at 30 +
    // 3 + 9 = 42; one digit and CR LF make it 45.
    const std::string expected =
        "Canal,1," + Blanks(8) + "215," + Blanks(10) + "56," + Blanks(9) + "3" + "\r\n";
    ASSERT_EQ(expected.size(), 45u);
    EXPECT_EQ(FormatSensorLine(1, 215, 56, 3), expected);
}

struct OffsetCase {
    std::string name;
    Fields fields;
};

// The rows vary the width of the numbers, so the blanks have to make up for it: channel 12 leaves
// 7 before the temperature where channel 1 leaves 8, and -400 leaves 9 after it where 215 leaves
// 10.
const OffsetCase OffsetCases[] = {
    {"TwoDigitChannelNegativeFullHumidity", {12, -35, 100, 3}},
    {"ColdestDryBadCheck", {3, -400, 0, 1}},
    {"Hottest", {1, 850, 9, 3}},
    {"ZeroTemperature", {99, 0, 56, 0}},
    {"OneDigitNegativeThreeDigitFlags", {2, -5, 5, 255}},
};

class SensorLineOffsets : public testing::TestWithParam<OffsetCase>
{
};

TEST_P(SensorLineOffsets, KeepsEveryNumberAtItsOffset)
{
    const Fields& c = GetParam().fields;
    const std::string line = FormatSensorLine(c.channel, c.tenths, c.humidity, c.flags);
    SCOPED_TRACE(line);
    const std::optional<Fields> read = ReadAtOffsets(line);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->channel, c.channel);
    EXPECT_EQ(read->tenths, c.tenths);
    EXPECT_EQ(read->humidity, c.humidity);
    EXPECT_EQ(read->flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(Cases, SensorLineOffsets, testing::ValuesIn(OffsetCases), CaseName());

// The later gaps keep their 10 and 9 blanks, so the temperature starts at 17 instead of 16 and the
// fields after it are one place late too. ReadAtOffsets would refuse such a line.
TEST(FormatSensorLine, ANumberTooLongForItsSlotMovesTheRestRight)
{
    // Ten digits and a comma are one more than the channel's slot holds.
    EXPECT_EQ(FormatSensorLine(1234567890, 215, 56, 3),
              "Canal,1234567890," + Blanks(0) + "215," + Blanks(10) + "56," + Blanks(9) + "3\r\n");
}

// A line the program would take as a good reading.
bool ValidReading(const std::string& line)
{
    const std::optional<Fields> read = ReadAtOffsets(line);
    // A damaged line may keep its layout and differ only in the flags, so being readable is not
    // enough.
    return read && read->flags == ValidFlags;
}

TEST(TrafficGenerator, SameSeedSameTraffic)
{
    TrafficGenerator first(42);
    TrafficGenerator second(42);
    TrafficGenerator other(43);
    bool differs = false;
    for (int i = 0; i < 500; ++i) {
        const Transmission a = first.Next();
        const Transmission b = second.Next();
        ASSERT_EQ(a.lines, b.lines) << "transmission " << i;
        ASSERT_EQ(first.Pause(3.0), second.Pause(3.0)) << "transmission " << i;
        // Once a difference is found, the short circuit stops drawing from `other`; one differing
        // transmission is enough.
        differs = differs || other.Next().lines != a.lines;
    }
    EXPECT_TRUE(differs);
}

TEST(TrafficGenerator, SendsRealisticTransmissions)
{
    TrafficGenerator generator(7);
    int expectedChannel = 1;
    // Indexed by channel, which counts from 1, so slot 0 stays empty.
    std::optional<Fields> last[ChannelCount + 1];
    int damaged = 0;
    int messages = 0;
    // Each starts at the opposite bound, so that readings within the range can only pull the two
    // apart.
    int lowestHumidity = HumidityMax;
    int highestHumidity = HumidityMin;
    // Long enough for the humidity walk to run into both of its bounds.
    for (int i = 0; i < 200000; ++i) {
        const Transmission sent = generator.Next();
        for (const std::string& line : sent.lines) {
            ASSERT_GE(line.size(), 2u);
            ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
            ASSERT_EQ(line.find_first_of("\r\n"), line.size() - 2) << line;
        }
        if (!sent.sensor) {
            ++messages;
            ASSERT_EQ(sent.lines.size(), 1u);
            EXPECT_NE(sent.lines[0].compare(0, 6, "Canal,"), 0) << sent.lines[0];
            // A message does not use up a turn: the expected channel stays the same for the next
            // sensor transmission.
            continue;
        }

        ASSERT_EQ(sent.channel, expectedChannel) << "channels take turns";
        // After the last channel the remainder is 0 and the turn goes back to 1.
        expectedChannel = expectedChannel % ChannelCount + 1;
        ASSERT_GE(sent.tenths, TemperatureMin);
        ASSERT_LE(sent.tenths, TemperatureMax);
        ASSERT_GE(sent.humidity, HumidityMin);
        ASSERT_LE(sent.humidity, HumidityMax);
        lowestHumidity = std::min(lowestHumidity, sent.humidity);
        highestHumidity = std::max(highestHumidity, sent.humidity);

        // The readings wander slowly, they don't jump.
        std::optional<Fields>& before = last[sent.channel];
        // A channel's first reading has nothing to be compared with. Later ones are measured
        // against the same channel's last reading, not against the transmission just before.
        if (before) {
            ASSERT_LE(std::abs(sent.tenths - before->tenths), 2);
            ASSERT_LE(std::abs(sent.humidity - before->humidity), 1);
        }
        before = Fields{sent.channel, sent.tenths, sent.humidity, ValidFlags};

        ASSERT_EQ(sent.lines.size(), static_cast<size_t>(RepeatsPerTransmission));
        const std::string clean =
            FormatSensorLine(sent.channel, sent.tenths, sent.humidity, ValidFlags);
        int broken = 0;
        for (const std::string& line : sent.lines) {
            if (line == clean)
                continue;
            ++broken;
            // Noise must never pass for a good reading with other values.
            EXPECT_FALSE(ValidReading(line)) << line;
        }
        ASSERT_LE(broken, 1);
        damaged += broken;
    }
    EXPECT_GT(damaged, 0);
    EXPECT_GT(messages, 0);
    EXPECT_EQ(lowestHumidity, HumidityMin);
    EXPECT_EQ(highestHumidity, HumidityMax);
}

TEST(TrafficGenerator, PausesVaryAroundTheInterval)
{
    TrafficGenerator generator(1);
    double shortest = 100;
    double longest = 0;
    for (int i = 0; i < 1000; ++i) {
        const double pause = generator.Pause(3.0);
        shortest = std::min(shortest, pause);
        longest = std::max(longest, pause);
    }
    EXPECT_GE(shortest, 3.0 * 0.85);
    EXPECT_LE(longest, 3.0 * 1.15);
    // The bounds above are 2.55 and 3.45. A constant pause of 3.0 would meet both, so the spread
    // is checked as well.
    EXPECT_GT(longest - shortest, 0.5);
}

} // namespace
