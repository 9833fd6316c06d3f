// The read time-outs as arithmetic: the port's 10 ms between bytes and count + 2 ms in all.
#include "serial/read_deadline.h"

// Both platforms' reads use these rules, so the header brings neither platform's own headers.
#if defined(_WINDOWS_) || defined(_TERMIOS_H) || defined(_UNISTD_H)
#error "read_deadline.h includes a platform's headers"
#endif

#include "tests/case_table.h"

#include <gtest/gtest.h>

namespace
{

constexpr PortTimeouts Port = ReceiverTimeouts;

constexpr Nanoseconds Ms = 1000000;

struct DeadlineCase {
    const char* name;
    Nanoseconds start;
    uint32_t count;
    Nanoseconds received;  // a byte's arrival, measured from start
    Nanoseconds total;     // expected, from start
    Nanoseconds afterByte; // expected, from start
};

// Start times far from zero, so that an addition that drops the start shows.
const DeadlineCase DeadlineCases[] = {
    {"OneByteTotalIsThreeMs", 5 * Ms, 1, 0, 3 * Ms, 3 * Ms},
    {"PauseCutShortByTotal", 7 * Ms, 100, 95 * Ms, 102 * Ms, 102 * Ms},
    {"PauseWithinTotal", 1000 * Ms, 100, 50 * Ms, 102 * Ms, 60 * Ms},
    {"ByteAtTheVeryStart", 123456789, 20, 0, 22 * Ms, 10 * Ms},
    {"ZeroBytesStillTwoMs", 9 * Ms, 0, 0, 2 * Ms, 2 * Ms},
    {"LargestCountDoesNotWrap", 1, UINT32_MAX, 0, (UINT32_MAX + Nanoseconds{2}) * Ms, 10 * Ms},
};

class ReadDeadlineTest : public testing::TestWithParam<DeadlineCase>
{
};

TEST_P(ReadDeadlineTest, TotalAndPause)
{
    const DeadlineCase& c = GetParam();
    const Nanoseconds total = ReadTotalDeadline(c.start, c.count, Port);
    EXPECT_EQ(total - c.start, c.total);
    EXPECT_EQ(ReadDeadlineAfterByte(c.start + c.received, total, Port) - c.start, c.afterByte);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadDeadlineTest, testing::ValuesIn(DeadlineCases), CaseName());

} // namespace
