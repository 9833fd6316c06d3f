// The read that keeps to the port's time-outs by itself, against a made-up device and clock:
// when it ends, what it stores, and that a driver which reports bytes but hands none over cannot
// keep it asking past its deadline.
#include "serial/queued_read.h"

#include "tests/case_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr Nanoseconds Ms = Milliseconds(1);

// A device whose bytes arrive at set times on a clock that moves only while the read pauses.
struct FakePort {
    std::vector<std::pair<Nanoseconds, std::string>> arrivals; // in order of time
    bool withholds = false;     // reports its bytes as queued but hands none over
    Nanoseconds failsFrom = -1; // from then on every call fails with `failure`; -1: never
    PortResult failure = PortResult::Done;

    Nanoseconds now = 1000 * Ms; // far from zero, so that a deadline that drops it shows
    std::string queue;
    size_t arrived = 0;
    int calls = 0;
    bool spun = false;

    Nanoseconds Now() const { return now; }
    PortResult Queued(uint32_t* count)
    {
        if (Spinning())
            return PortResult::Failed;
        while (arrived < arrivals.size() && arrivals[arrived].first + 1000 * Ms <= now)
            queue += arrivals[arrived++].second;
        *count = static_cast<uint32_t>(queue.size());
        return Failing() ? failure : PortResult::Done;
    }
    PortResult Take(unsigned char* into, uint32_t want, uint32_t* got)
    {
        *got = 0;
        if (Spinning() || Failing())
            return Failing() ? failure : PortResult::Failed;
        if (withholds)
            return PortResult::Done;
        *got = static_cast<uint32_t>(queue.copy(reinterpret_cast<char*>(into), want));
        queue.erase(0, *got);
        return PortResult::Done;
    }
    void Pause() { now += Ms; }

    bool Failing() const { return failsFrom >= 0 && now >= 1000 * Ms + failsFrom; }
    // A read that keeps asking without the clock moving would never end on a real device.
    bool Spinning()
    {
        spun = spun || ++calls > 10000;
        return spun;
    }
};

struct QueuedCase {
    const char* name;
    uint32_t count;
    std::vector<std::pair<Nanoseconds, std::string>> arrivals;
    bool withholds;
    Nanoseconds failsFrom;
    PortResult failure;
    PortResult result; // expected
    std::string stored;
    Nanoseconds endsAt; // from the start of the read
};

// The port's rule: count + 2 ms in all, 10 ms of quiet after a byte.
const QueuedCase QueuedCases[] = {
    {"QuietLineEndsAtTheTotal", 1, {}, false, -1, PortResult::Done, PortResult::Done, "", 3 * Ms},
    {"BurstThenQuietEndsAfterThePause",
     20,
     {{0, "ab"}},
     false,
     -1,
     PortResult::Done,
     PortResult::Done,
     "ab",
     10 * Ms},
    {"PauseCutShortByTheTotal",
     5,
     {{0, "a"}, {5 * Ms, "b"}},
     false,
     -1,
     PortResult::Done,
     PortResult::Done,
     "ab",
     7 * Ms},
    {"LateByteRestartsThePause",
     100,
     {{0, "a"}, {8 * Ms, "b"}},
     false,
     -1,
     PortResult::Done,
     PortResult::Done,
     "ab",
     18 * Ms},
    {"CountReachedEndsAtOnce",
     3,
     {{0, "abcdef"}},
     false,
     -1,
     PortResult::Done,
     PortResult::Done,
     "abc",
     0},
    {"QueuedButNoneHandedOverEndsAtTheTotal",
     1,
     {{0, "abcd"}},
     true,
     -1,
     PortResult::Done,
     PortResult::Done,
     "",
     3 * Ms},
    {"GoneDeviceKeepsWhatCameBefore",
     10,
     {{0, "ab"}},
     false,
     2 * Ms,
     PortResult::Gone,
     PortResult::Gone,
     "ab",
     2 * Ms},
    {"RefusedAtOnce", 10, {{0, "ab"}}, false, 0, PortResult::Failed, PortResult::Failed, "", 0},
};

class QueuedReadTest : public testing::TestWithParam<QueuedCase>
{
};

TEST_P(QueuedReadTest, EndsAsTheDriverWould)
{
    const QueuedCase& c = GetParam();
    FakePort port;
    port.arrivals = c.arrivals;
    port.withholds = c.withholds;
    port.failsFrom = c.failsFrom;
    port.failure = c.failure;
    const Nanoseconds start = port.now;

    std::string buffer(c.count + 1, '#');
    uint32_t stored = 99;
    const PortResult result = ReadQueued(port, reinterpret_cast<unsigned char*>(&buffer[0]),
                                         c.count, ReceiverTimeouts, &stored);

    EXPECT_FALSE(port.spun) << "asked the device over and over without pausing";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(buffer.substr(0, stored), c.stored);
    EXPECT_EQ(buffer[c.count], '#') << "wrote past the buffer";
    EXPECT_EQ(port.now - start, c.endsAt);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueuedReadTest, testing::ValuesIn(QueuedCases), CaseName());

} // namespace
