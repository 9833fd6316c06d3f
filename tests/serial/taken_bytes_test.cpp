// The platform layer's read when poll() said there was input but read() then finds none, because
// another reader of the same device took the bytes in between: the port is quiet, not gone.
//
// This program is linked with poll() wrapped (-Wl,--wrap=poll), so that the other reader takes
// the bytes exactly between the two calls, every time.
#include "serial/serial.h"
#include "serial/serial_platform.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);

// Beside PortResult, where GoogleTest looks for it.
static void PrintTo(PortResult result, std::ostream* os)
{
    *os << (result == PortResult::Done ? "Done" : result == PortResult::Gone ? "Gone" : "Failed");
}

namespace
{

// While set, the next poll() of the port lets this descriptor (another reader) take what the
// receiver sent before poll() returns.
int thief = -1;
const Pty* receiver = nullptr;
std::string taken;

} // namespace

extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout)
{
    if (thief < 0 || receiver == nullptr) {
        return __real_poll(fds, count, timeout);
    }
    receiver->Send("x");
    const int ready = __real_poll(fds, count, timeout);
    char bytes[64];
    const ssize_t got = read(thief, bytes, sizeof bytes);
    if (got > 0) {
        taken.append(bytes, static_cast<size_t>(got));
    }
    thief = -1;
    return ready;
}

namespace
{

// Longer than the port's own, so that the receiver's byte reaches the device well within the
// read even on a busy machine.
constexpr PortTimeouts Timeouts = {100, 1, 300, 2, 50};

class TakenBytesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PortName = "com3";
        ASSERT_EQ(CaptureStdout([] { SerialOpen(); }), "YES-- com3 \n");
        // A second descriptor of the same open file description reads from the same queue, as
        // another program that opened the device does.
        other = dup(PortHandle);
        ASSERT_GE(other, 0);
        receiver = &rig.pty;
    }
    void TearDown() override
    {
        receiver = nullptr;
        thief = -1;
        close(other);
        SerialClose();
        PortName = nullptr;
    }

    PortResult Read(uint32_t* stored)
    {
        char buffer[8] = {};
        return DeviceRead(PortHandle, buffer, 1, Timeouts, stored);
    }

    PortRig rig;
    int other = -1;
};

TEST_F(TakenBytesTest, AByteThatAnotherReaderTookIsNotAHangUp)
{
    thief = other;
    uint32_t stored = 7;
    EXPECT_EQ(Read(&stored), PortResult::Done);
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(taken, "x"); // the other reader did take it between poll() and read()

    // The port goes on working.
    rig.pty.Send("y");
    char byte = 0;
    EXPECT_EQ(DeviceRead(PortHandle, &byte, 1, Timeouts, &stored), PortResult::Done);
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(byte, 'y');
}

TEST_F(TakenBytesTest, AHungUpLineIsGone)
{
    rig.pty.HangUp();
    uint32_t stored = 7;
    EXPECT_EQ(Read(&stored), PortResult::Gone);
    EXPECT_EQ(stored, 0u);
}

} // namespace
