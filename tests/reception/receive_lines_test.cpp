#include "reception/reception.h"
#include "tests/case_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// One read of the port as a scripted reader answers it.
struct Read {
    int32_t result;
    char byte;
};

// Each byte of `bytes` arrives in a read of its own, as SerialRead hands them to a poll.
std::vector<Read> Bytes(const std::string& bytes)
{
    std::vector<Read> reads;
    for (char byte : bytes)
        reads.push_back({SerialTransferred, byte});
    return reads;
}
const std::vector<Read> Quiet = {{SerialNoByte, 0}};
const std::vector<Read> Failure = {{-1, 0}};

std::vector<Read> Script(std::initializer_list<std::vector<Read>> parts)
{
    std::vector<Read> reads;
    for (const std::vector<Read>& part : parts)
        reads.insert(reads.end(), part.begin(), part.end());
    return reads;
}

struct PollSeen {
    PollEnd end;
    uint64_t bytes;
    std::vector<std::string> lines; // raw texts handed on, in order

    bool operator==(const PollSeen& other) const
    {
        return end == other.end && bytes == other.bytes && lines == other.lines;
    }
};

std::ostream& operator<<(std::ostream& out, const PollSeen& poll)
{
    static const char* const ends[] = {"Quiet", "Failed", "OutOfTime"};
    out << "{" << ends[static_cast<int>(poll.end)] << ", " << poll.bytes << " bytes,";
    for (const std::string& line : poll.lines)
        out << " " << testing::PrintToString(line);
    return out << "}";
}

struct ReceiveCase {
    const char* name;
    std::vector<Read> script; // what the port answers, read after read, across all polls
    int budgetMs;             // each poll's budget
    std::vector<PollSeen> polls;
};

TimeOfDay Noon()
{
    return TimeOfDay{12, 0, 0};
}

class ReceiveLinesTable : public ::testing::TestWithParam<ReceiveCase>
{
};

TEST_P(ReceiveLinesTable, EndsEachPollAndHandsOnEachLine)
{
    ResetReception();
    std::deque<Read> port(GetParam().script.begin(), GetParam().script.end());
    // Past the end of its script the port stays quiet.
    const auto readByte = [&port](char* byte) {
        if (port.empty())
            return SerialNoByte;
        const Read read = port.front();
        port.pop_front();
        *byte = read.byte;
        return read.result;
    };
    std::vector<PollSeen> polls;
    for (size_t i = 0; i < GetParam().polls.size(); ++i) {
        std::vector<std::string> lines;
        const PollResult result = ReceiveLines(
            readByte, [&lines](const LineDisplay& line) { lines.push_back(line.rawText); }, Noon,
            std::chrono::milliseconds(GetParam().budgetMs));
        EXPECT_EQ(result.lines, lines.size());
        polls.push_back({result.end, result.bytes, lines});
    }
    EXPECT_EQ(polls, GetParam().polls);
    EXPECT_TRUE(port.empty()) << port.size() << " reads left unread";
}

const std::string Example = "Canal,1,        215,          56,         3";

INSTANTIATE_TEST_SUITE_P(
    Polls, ReceiveLinesTable,
    ::testing::Values(
        ReceiveCase{"QuietAtOnce", Quiet, 100, {{PollEnd::Quiet, 0, {}}}},
        ReceiveCase{"LinesUntilQuiet",
                    Script({Bytes("one\r\n" + Example + "\r\n"), Quiet, Bytes("x\r\n")}),
                    100,
                    {{PollEnd::Quiet, 50, {"one", Example}}, {PollEnd::Quiet, 3, {"x"}}}},
        ReceiveCase{"FailureEndsThePollAndKeepsThePartialLine",
                    Script({Bytes("ab"), Failure, Bytes("c\r\n")}),
                    100,
                    {{PollEnd::Failed, 2, {}}, {PollEnd::Quiet, 3, {"abc"}}}},
        ReceiveCase{"LineSplitAcrossReads",
                    Script({Bytes("Canal,1,"), Quiet, Quiet, Bytes("  215\r"), Quiet, Bytes("\n")}),
                    100,
                    {{PollEnd::Quiet, 8, {}},
                     {PollEnd::Quiet, 0, {}},
                     {PollEnd::Quiet, 6, {}},
                     {PollEnd::Quiet, 1, {"Canal,1,  215"}}}},
        // Out of time after every byte: a line still reaches the window before the poll ends.
        ReceiveCase{"OutOfTime",
                    Bytes("ab\r\n"),
                    0,
                    {{PollEnd::OutOfTime, 1, {}},
                     {PollEnd::OutOfTime, 1, {}},
                     {PollEnd::OutOfTime, 1, {}},
                     {PollEnd::OutOfTime, 1, {"ab"}},
                     {PollEnd::Quiet, 0, {}}}}),
    CaseName());

struct TakeCase {
    const char* name;
    std::string text;
    int32_t lastTemperature; // the repeat filter before the line
    int32_t repeatCount;
    bool sensorLine;
    bool shown;
    std::vector<std::string> texts; // channel, temperature, humidity, time; none for other lines
    int32_t repeatCountAfter;
};

class TakeLineTable : public ::testing::TestWithParam<TakeCase>
{
};

TEST_P(TakeLineTable, ComposesWhatTheWindowShows)
{
    const TakeCase& c = GetParam();
    std::memset(RecordText, '9', sizeof RecordText);
    std::memcpy(RecordText, c.text.c_str(), c.text.size() + 1);
    LastTemperature = c.lastTemperature;
    RepeatCount = c.repeatCount;

    const LineDisplay line = TakeLine(static_cast<int32_t>(c.text.size()), Noon);

    EXPECT_EQ(line.rawText, c.text);
    EXPECT_EQ(line.sensorLine, c.sensorLine);
    EXPECT_EQ(line.shown, c.shown);
    EXPECT_EQ(RepeatCount, c.repeatCountAfter);
    if (!c.sensorLine) {
        EXPECT_EQ(LastTemperature, c.lastTemperature);
        // The record is left split for whoever reads it next.
        EXPECT_EQ(std::memchr(RecordText, ',', c.text.size()), nullptr);
        return;
    }
    EXPECT_EQ((std::vector<std::string>{line.channelText, line.temperatureText, line.humidityText,
                                        line.timeText}),
              c.texts);
    EXPECT_EQ(LastTemperature, line.reading.temperature);
    EXPECT_EQ(ReadingTemperature, line.reading.temperature);
    // The line has been read: the record's start holds the time of the reading.
    EXPECT_STREQ(RecordText, "12:00:00");
}

const char Degrees[] = " \xC2\xBA"
                       "C";

INSTANTIATE_TEST_SUITE_P(
    Lines, TakeLineTable,
    ::testing::Values(
        TakeCase{"OtherLine", "RX ok,1,2", 215, 1, false, false, {}, 1},
        TakeCase{"EmptyLine", "", 215, 1, false, false, {}, 1},
        TakeCase{"LowerCaseCanal",
                 "canal,1,        215,          56,         3",
                 215,
                 5,
                 false,
                 false,
                 {},
                 5},
        TakeCase{"ThirdRepeatShown",
                 Example,
                 215,
                 2,
                 true,
                 true,
                 {"Canal 1", std::string("21.5") + Degrees, "56%", "12:00:00"},
                 3},
        TakeCase{"SecondRepeatComposedButHeldBack",
                 Example,
                 215,
                 1,
                 true,
                 false,
                 {"Canal 1", std::string("21.5") + Degrees, "56%", "12:00:00"},
                 2},
        TakeCase{"InvalidFlagsHeldBack",
                 "Canal,2,        -5,           90,         1",
                 -5,
                 7,
                 true,
                 false,
                 {"Canal 2", std::string("-0.5") + Degrees, "90%", "12:00:00"},
                 8},
        // Not UTF-8: the window's strict conversion shows it empty; the bytes are kept as is.
        TakeCase{"BytesAtAWrongSpeedKept",
                 "Canal\xff\xfe",
                 0,
                 0,
                 true,
                 false,
                 {"Canal 0", std::string("0.0") + Degrees, "0%", "12:00:00"},
                 1}),
    CaseName());

} // namespace

// What a run leaves behind, the reset takes back to how the program starts: the next test, fuzz
// input or benchmark must not inherit a partial line, a repeat count or a countdown part-way.
TEST(ResetReceptionTest, TakesARunBackToTheStart)
{
    PortOpen = 1;
    PaceTick(ClockCountdown, PollCountdown, true);
    for (int repeat = 0; repeat < 3; ++repeat) {
        std::strcpy(RecordText, Example.c_str());
        TakeLine(static_cast<int32_t>(Example.size()), Noon);
    }
    // An overlong line, being dropped up to its line feed.
    for (size_t i = 0; i < LineCapacity; ++i)
        LineAssembly.Feed('x', RecordText, sizeof RecordText);
    ScratchText[0] = 'x';

    ResetReception();

    EXPECT_EQ(PortOpen, 0);
    EXPECT_EQ(ClockCountdown, ClockCountdownStart);
    EXPECT_EQ(PollCountdown, PollCountdownStart);
    EXPECT_EQ(LineAssembly.LineLength, 0);
    EXPECT_FALSE(LineAssembly.Discarding);
    EXPECT_STREQ(RecordText, "");
    EXPECT_STREQ(ScratchText, "");
    EXPECT_EQ(ReadingChannel, 0);
    EXPECT_EQ(ReadingTemperature, 0);
    EXPECT_EQ(ReadingHumidity, 0);
    EXPECT_EQ(ReadingFlags, 0);
    EXPECT_EQ(LastTemperature, 0);
    EXPECT_EQ(RepeatCount, 0);
}
