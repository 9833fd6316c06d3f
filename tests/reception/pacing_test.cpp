#include "reception/reception.h"
#include "tests/case_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Schedule {
    std::vector<int> polls;  // tick numbers, counted from 1, on which a poll fell due
    std::vector<int> clocks; // the same for clock refreshes
    std::vector<int> pollBeforeClock;
};

// Runs the timer for `ticks` ticks with the start values of the program; the port is open from
// tick `openAt` on (0: never).
Schedule RunTimer(int ticks, int openAt)
{
    int32_t clock = ClockCountdownStart;
    int32_t poll = PollCountdownStart;
    Schedule s;
    for (int tick = 1; tick <= ticks; ++tick) {
        const bool open = openAt != 0 && tick >= openAt;
        const TickWork work = PaceTick(clock, poll, open);
        if (work.poll)
            s.polls.push_back(tick);
        if (work.clock)
            s.clocks.push_back(tick);
        if (work.poll && work.clock)
            s.pollBeforeClock.push_back(tick);
    }
    return s;
}

TEST(Pacing, ClockRefreshesAtTickSixThenEveryTwentyOne)
{
    const Schedule s = RunTimer(100, 0);
    EXPECT_EQ(s.clocks, (std::vector<int>{6, 27, 48, 69, 90}));
    EXPECT_TRUE(s.polls.empty());
}

struct PollScheduleCase {
    const char* name;
    int openAt;
    std::vector<int> firstPolls;
};

class PollSchedule : public ::testing::TestWithParam<PollScheduleCase>
{
};

TEST_P(PollSchedule, FirstFourPolls)
{
    const Schedule s = RunTimer(GetParam().openAt + 60, GetParam().openAt);
    ASSERT_GE(s.polls.size(), GetParam().firstPolls.size());
    EXPECT_EQ(std::vector<int>(s.polls.begin(), s.polls.begin() + 4), GetParam().firstPolls);
}

INSTANTIATE_TEST_SUITE_P(
    Pacing, PollSchedule,
    ::testing::Values(PollScheduleCase{"OpenFromTheStart", 1, {11, 22, 33, 44}},
                      PollScheduleCase{"Opened200msAfterStart", 4, {11, 22, 33, 44}},
                      PollScheduleCase{"Opened5sAfterStart", 100, {100, 111, 122, 133}},
                      PollScheduleCase{"OpenedOnTheTickTheCountdownRunsOut", 11, {11, 22, 33, 44}}),
    CaseName());

TEST(Pacing, PollAndClockFallDueTogetherEveryTwoHundredThirtyOneTicks)
{
    // 11 and 21 ticks meet where tick - 11 is a multiple of 11 and tick - 6 of 21: 132, 363, ...
    const Schedule s = RunTimer(400, 1);
    EXPECT_EQ(s.pollBeforeClock, (std::vector<int>{132, 363}));
}

TEST(Pacing, PollCountdownStaysAtItsFloorWithoutAPort)
{
    int32_t clock = 5;
    int32_t poll = 10;
    for (int tick = 0; tick < 100000; ++tick)
        PaceTick(clock, poll, false);
    EXPECT_EQ(poll, -1);
    EXPECT_TRUE(PaceTick(clock, poll, true).poll);
    EXPECT_EQ(poll, PollPeriodReset);
}

struct ClockTextCase {
    const char* name;
    int day, month, year, hour, minute, second;
    const char* date;
    const char* time;
};

class ClockTexts : public ::testing::TestWithParam<ClockTextCase>
{
};

TEST_P(ClockTexts, ZeroFilledDateAndTime)
{
    const ClockTextCase& c = GetParam();
    char text[RecordCapacity];
    FormatDate(text, sizeof text, c.day, c.month, c.year);
    EXPECT_STREQ(text, c.date);
    FormatClock(text, sizeof text, c.hour, c.minute, c.second);
    EXPECT_STREQ(text, c.time);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClockTexts,
    ::testing::Values(
        ClockTextCase{"SingleDigits", 5, 3, 2024, 9, 5, 3, "05/03/2024", "09:05:03"},
        ClockTextCase{"Midnight", 1, 1, 2025, 0, 0, 0, "01/01/2025", "00:00:00"},
        ClockTextCase{"LastSecondOfAYear", 31, 12, 1999, 23, 59, 59, "31/12/1999", "23:59:59"},
        // Not from a clock, but formatted as the C library does all the same.
        ClockTextCase{"ThreeDigits", 1, 1, 2025, 123, 100, 99, "01/01/2025", "123:100:99"},
        ClockTextCase{"Negative", 1, 1, 2025, -1, 0, -10, "01/01/2025", "-1:00:-10"}),
    CaseName());

TEST(ClockTextsBounded, TruncateToTheGivenSize)
{
    char text[RecordCapacity];
    std::memset(text, '#', sizeof text);
    FormatClock(text, 6, 9, 5, 3);
    EXPECT_EQ(std::string(text, 7), std::string("09:05\0#", 7));
}


// Only a tick that comes several clock periods after the one before means the program was
// stopped; the first tick, and ticks late by the most a busy machine delays them, do not.
TEST(Pacing, OnlyATickSecondsLateComesLate)
{
    using std::chrono::milliseconds;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last{};
    EXPECT_FALSE(TickCameLate(start, last)) << "the first tick";
    const struct {
        milliseconds gap;
        bool late;
    } cases[] = {
        {milliseconds(PollPeriodMs), false},
        {milliseconds(1500), false},
        {milliseconds(StaleInputMs - 1), false},
        {milliseconds(StaleInputMs), true},
        {milliseconds(300000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap.count());
        const auto now = last + c.gap;
        EXPECT_EQ(TickCameLate(now, last), c.late);
        EXPECT_EQ(last, now);
    }
}

} // namespace
