// The read-ahead of the Linux read: what one read() of a descriptor gives, and how its bytes are
// handed out, on a pipe that each case fills and closes as it says.
#include "serial/read_ahead_posix.h"

#include "tests/case_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

struct AheadCase {
    const char* name;
    std::string written;            // into the pipe before the read
    bool writerClosed;              // the pipe's writing end closed: end of file after the bytes
    bool badDescriptor;             // read from a descriptor that is not open
    size_t limit;                   // FillFrom's limit
    ReadAhead::Fill fill;           // expected
    std::vector<uint32_t> rooms;    // Take after Take, with this much room each
    std::vector<std::string> taken; // expected from each Take
};

const std::string Long(300, 'x');

const AheadCase AheadCases[] = {
    {"TakesUpToTheRoomInTurn",
     "abcdef",
     false,
     false,
     16,
     ReadAhead::Fill::Got,
     {2, 3, 8, 1},
     {"ab", "cde", "f", ""}},
    {"ReadsNoMoreThanTheLimit", "abcdef", false, false, 4, ReadAhead::Fill::Got, {8}, {"abcd"}},
    {"ReadsNoMoreThanItHolds",
     Long,
     false,
     false,
     1000,
     ReadAhead::Fill::Got,
     {1000},
     {std::string(ReadAhead::Capacity, 'x')}},
    {"NothingWaitingWouldBlock", "", false, false, 16, ReadAhead::Fill::WouldBlock, {4}, {""}},
    {"ClosedWriterEnds", "", true, false, 16, ReadAhead::Fill::Ended, {4}, {""}},
    {"UnopenedDescriptorFails", "", false, true, 16, ReadAhead::Fill::Error, {4}, {""}},
};

class ReadAheadTest : public testing::TestWithParam<AheadCase>
{
};

TEST_P(ReadAheadTest, FillsOnceAndHandsOut)
{
    const AheadCase& c = GetParam();
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], c.written.data(), c.written.size()),
              static_cast<ssize_t>(c.written.size()));
    if (c.writerClosed)
        close(ends[1]);
    int fd = ends[0];
    if (c.badDescriptor) {
        close(ends[0]);
        fd = ends[0];
    }

    ReadAhead ahead;
    errno = 0;
    EXPECT_EQ(ahead.FillFrom(fd, c.limit), c.fill);
    if (c.badDescriptor) {
        EXPECT_EQ(errno, EBADF) << "the error is left in errno";
    }
    for (size_t i = 0; i < c.rooms.size(); ++i) {
        std::string into(c.rooms[i] + 1, '#');
        const uint32_t count = ahead.Take(reinterpret_cast<unsigned char*>(&into[0]), c.rooms[i]);
        EXPECT_EQ(into.substr(0, count), c.taken[i]) << "take " << i;
        EXPECT_EQ(into.substr(count), std::string(c.rooms[i] + 1 - count, '#'))
            << "wrote past what it took";
    }

    if (!c.badDescriptor)
        close(ends[0]);
    if (!c.writerClosed)
        close(ends[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAheadTest, testing::ValuesIn(AheadCases), CaseName());

// What was read but not yet taken goes with the descriptor it came from.
TEST(ReadAheadClearTest, DropsWhatWasWaiting)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(write(ends[1], "abc", 3), 3);
    ReadAhead ahead;
    ASSERT_EQ(ahead.FillFrom(ends[0], 16), ReadAhead::Fill::Got);
    ahead.Clear();
    unsigned char into[4];
    EXPECT_EQ(ahead.Take(into, sizeof into), 0u);
    close(ends[0]);
    close(ends[1]);
}

} // namespace
