// Reading and writing on Linux beyond the cases of every platform: handles other than the
// port's, and what happens when the receiver goes away.
#include "serial/serial.h"
#include "tests/serial/other_handle_read.h"
#include "tests/serial/port_cases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

// The port's own descriptor is read before waiting on it (port_cases_test.cpp); any other handle
// may block, so a quiet one (here a pipe whose writer stays open) must still come back empty in
// time.
TEST_F(SerialIoTest, QuietPipeReadsNothing)
{
    const OtherHandleReads reads;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    alarm(5); // a read that blocks ends the test here
    const Outcome read = Read(ends[0], 5);
    alarm(0);
    EXPECT_EQ(read.result, SerialNoByte);
    EXPECT_EQ(read.printed, "");
    EXPECT_LT(read.took, LineRig::QuietReadLimit);
    close(ends[0]);
    close(ends[1]);
}

// A receiver that has gone away must not look like a quiet one, and must be noticed at once
// rather than after the read's time-out (here about 4 s).
TEST_F(SerialIoTest, ReadAfterHangUpFailsAtOnce)
{
    rig.pty.HangUp();
    const Outcome read = Read(PortHandle, 4000);
    EXPECT_EQ(read.result, SerialFailed);
    EXPECT_EQ(read.printed, "Error leyendo Bytes 0 \n");
    EXPECT_LT(read.took, std::chrono::milliseconds(1000));
    EXPECT_TRUE(SerialDeviceGone());
}

// Bytes that came before the other side closed are delivered; the read after them fails.
TEST_F(SerialIoTest, BytesBeforeHangUpAreDeliveredFirst)
{
    const OtherHandleReads reads;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "abc", 3), 3);
    close(ends[1]);

    const Outcome first = Read(ends[0], 5);
    EXPECT_EQ(first.result, SerialTransferred);
    EXPECT_EQ(first.stored, "abc");
    EXPECT_EQ(first.printed, "");

    const Outcome second = Read(ends[0], 5);
    EXPECT_EQ(second.result, SerialFailed);
    EXPECT_EQ(second.printed, "Error leyendo Bytes 0 \n");
    EXPECT_TRUE(SerialDeviceGone());
    close(ends[0]);
}

// An empty or unusable handle fails too, but is not a vanished device; it also shows that the
// flag describes the last failed read only. So does a usable one that is not the port's, which
// the module does not read.
TEST_F(SerialIoTest, ReadOnBadHandleIsNotAGoneDevice)
{
    rig.pty.HangUp();
    ASSERT_EQ(Read(PortHandle, 5).result, SerialFailed);
    ASSERT_TRUE(SerialDeviceGone());

    const SerialHandle neverOpen = INT_MAX;
    for (const SerialHandle handle : {NoSerialHandle, neverOpen, STDIN_FILENO}) {
        const Outcome read = Read(handle, 5);
        EXPECT_EQ(read.result, SerialFailed);
        EXPECT_EQ(read.printed, "Error leyendo Bytes 0 \n");
        EXPECT_FALSE(SerialDeviceGone());
    }
}

TEST_F(SerialIoTest, OpeningClearsGone)
{
    rig.pty.HangUp();
    ASSERT_EQ(Read(PortHandle, 5).result, SerialFailed);
    ASSERT_TRUE(SerialDeviceGone());

    Pty other;
    rig.home.Link("com4", other.Path());
    PortName = "com4";
    ASSERT_EQ(CaptureStdout([] { SerialOpen(); }), "YES-- com4 \n");
    EXPECT_FALSE(SerialDeviceGone());
}

// Bytes that came in on one port never show up as another's, however far reading got.
TEST_F(SerialIoTest, BytesStayWithTheirPort)
{
    rig.pty.Send("abc");
    ASSERT_EQ(Read(PortHandle, 1).stored, "a");

    Pty other;
    rig.home.Link("com4", other.Path());
    PortName = "com4";
    ASSERT_EQ(CaptureStdout([] { SerialOpen(); }), "YES-- com4 \n");
    EXPECT_EQ(Read(PortHandle, 5).result, SerialNoByte);
    other.Send("xyz");
    EXPECT_EQ(Read(PortHandle, 5).stored, "xyz");
}

TEST_F(SerialIoTest, WriteToHungUpDeviceFails)
{
    rig.pty.HangUp();
    EXPECT_EQ(Write(PortHandle, "R\n"),
              std::make_pair(SerialFailed, std::string("Error mandado Bytes 0   \n")));
    int32_t result = 0;
    EXPECT_EQ(CaptureStdout([&] { result = SerialWriteText("R\n"); }),
              "Error mandado Bytes 0   \n");
    EXPECT_EQ(result, -1);
}

TEST_F(SerialIoTest, WriteOnEmptyHandleFails)
{
    EXPECT_EQ(Write(NoSerialHandle, "R\n"),
              std::make_pair(SerialFailed, std::string("Error mandado Bytes 0   \n")));
}

// A receiver that stops taking bytes: the write gives up after its time-out (52 ms for one byte)
// instead of hanging the program.
TEST_F(SerialIoTest, WriteGivesUpWhenTheLineIsBlocked)
{
    // The port's own descriptor never blocks.
    const int device = PortHandle;
    const std::string chunk(4096, 'x');
    // The queue drains into the other side's buffer in the background; fill until it stays full.
    for (int round = 0; round < 5; ++round) {
        while (write(device, chunk.data(), chunk.size()) > 0) {
        }
        usleep(20000);
    }
    const auto start = Clock::now();
    EXPECT_EQ(Write(PortHandle, "R"),
              std::make_pair(SerialFailed, std::string("Error mandado Bytes 0   \n")));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
}

} // namespace
