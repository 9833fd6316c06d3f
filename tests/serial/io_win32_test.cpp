// Reading and writing through an open port on Windows, with the receiver at the other end of a
// null-modem cable.
#include "serial/serial.h"
#include "tests/serial/cable_rig.h"
#include "tests/serial/io_cases.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace
{

// The receiver's end of the cable, and the bytes that it sends arriving at the other end, where
// `reader` reads them.
class CableTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        cable = CableFromEnvironment();
        if (!cable) {
            GTEST_SKIP() << NoCable;
        }
        peer.emplace(cable->peer);
    }

    // The receiver sends, and the bytes are waiting at the reader's end.
    void Arrive(const std::string& bytes)
    {
        peer->Send(bytes);
        ASSERT_TRUE(WaitForInput(reader, static_cast<DWORD>(bytes.size())))
            << "the bytes did not come through the cable";
    }

    std::optional<Cable> cable;
    std::optional<PeerPort> peer;
    HANDLE reader = INVALID_HANDLE_VALUE;
};

// The module holds the reading end, opened as the program opens it.
class SerialIoTest : public CableTest
{
  protected:
    void SetUp() override
    {
        CableTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        PortName = cable->port.c_str();
        ASSERT_EQ(CaptureStdout([] { SerialOpen(); }), "YES-- " + cable->port + " \n");
        reader = PortHandle;
    }
    void TearDown() override
    {
        SerialClose();
        PortName = nullptr;
    }
};

TEST_F(SerialIoTest, QuietLineReadsNothing)
{
    const Outcome read = Read(PortHandle, 5);
    EXPECT_EQ(read.result, SerialNoByte);
    EXPECT_EQ(read.printed, "");
    EXPECT_LT(read.took, std::chrono::milliseconds(500));
}

// A read takes what is waiting, up to its size; the rest waits for the next read.
struct Burst {
    const char* sent;
    uint32_t count;
    const char* first;
    const char* second; // nullptr: the second read finds nothing
};

void PrintTo(const Burst& c, std::ostream* os)
{
    *os << c.count << " of " << std::char_traits<char>::length(c.sent);
}

class BurstTest : public SerialIoTest, public ::testing::WithParamInterface<Burst>
{
};

TEST_P(BurstTest, ReadsUpToItsSize)
{
    const Burst& c = GetParam();
    Arrive(c.sent);
    const Outcome first = Read(PortHandle, c.count);
    EXPECT_EQ(first.result, SerialTransferred);
    EXPECT_EQ(first.printed, "");
    EXPECT_EQ(first.stored, c.first);

    const Outcome second = Read(PortHandle, c.count);
    if (c.second) {
        EXPECT_EQ(second.result, SerialTransferred);
        EXPECT_EQ(second.stored, c.second);
    } else {
        EXPECT_EQ(second.result, SerialNoByte);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BurstTest,
                         ::testing::Values(Burst{"abc", 5, "abc", nullptr},
                                           Burst{"abcde", 5, "abcde", nullptr},
                                           Burst{"abcdefgh", 5, "abcde", "fgh"}));

// A long read ends once the burst pauses, not at its own time-out (about 1 s here).
TEST_F(SerialIoTest, LongReadEndsWhenTheBurstPauses)
{
    Arrive("abc");
    const Outcome read = Read(PortHandle, 1000);
    EXPECT_EQ(read.result, SerialTransferred);
    EXPECT_EQ(read.stored, "abc");
    EXPECT_LT(read.took, std::chrono::milliseconds(500));
}

// Reads keep to the port's rule whatever read time-outs the driver has: none at all (a ReadFile
// of one byte would wait for a byte for ever), or far longer ones than the port's. That is so on
// a handle whose time-outs the module has not set: after "Error SetCommTimeouts ", or on a device
// held after "Error get Status!!". The test opens the port itself, as such a handle, and gives it
// the case's time-outs.
struct DriverTimeouts {
    const char* what;
    COMMTIMEOUTS timeouts;
};

void PrintTo(const DriverTimeouts& c, std::ostream* os)
{
    *os << c.what;
}

class DriverTimeoutsTest : public CableTest, public ::testing::WithParamInterface<DriverTimeouts>
{
  protected:
    void SetUp() override
    {
        CableTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        reader = OpenPort(cable->port);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
        COMMTIMEOUTS timeouts = GetParam().timeouts;
        ASSERT_TRUE(SetCommTimeouts(reader, &timeouts)) << GetLastError();
    }
    void TearDown() override
    {
        if (reader != INVALID_HANDLE_VALUE) {
            CloseHandle(reader);
        }
    }
};

TEST_P(DriverTimeoutsTest, ReadsStayBounded)
{
    const Outcome quiet = Read(reader, 1);
    EXPECT_EQ(quiet.result, SerialNoByte);
    EXPECT_EQ(quiet.printed, "");
    EXPECT_LT(quiet.took, std::chrono::milliseconds(500));

    Arrive("abc");
    const Outcome fewer = Read(reader, 5);
    EXPECT_EQ(fewer.result, SerialTransferred);
    EXPECT_EQ(fewer.stored, "abc");
    EXPECT_LT(fewer.took, std::chrono::milliseconds(500));

    Arrive("defgh");
    EXPECT_EQ(Read(reader, 3).stored, "def");
    EXPECT_EQ(Read(reader, 5).stored, "gh");
    EXPECT_EQ(Read(reader, 1).result, SerialNoByte);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverTimeoutsTest,
                         ::testing::Values(DriverTimeouts{"None", {0, 0, 0, 0, 0}},
                                           DriverTimeouts{"AMinuteInAll", {0, 0, 60000, 0, 0}},
                                           DriverTimeouts{"LongPauses", {5000, 100, 0, 0, 0}},
                                           DriverTimeouts{"ReturnAtOnce", {MAXDWORD, 0, 0, 0, 0}}),
                         [](const auto& test) { return std::string(test.param.what); });

TEST_F(SerialIoTest, BytesPassUnchangedBothWays)
{
    const std::string bytes = AwkwardBytes();
    EXPECT_EQ(Write(PortHandle, bytes), std::make_pair(SerialTransferred, std::string()));
    EXPECT_EQ(peer->Received(bytes.size()), bytes);

    Arrive(bytes);
    std::string buffer(bytes.size(), '\0');
    EXPECT_EQ(SerialRead(PortHandle, buffer.data(), static_cast<uint32_t>(buffer.size())),
              SerialTransferred);
    EXPECT_EQ(buffer, bytes);
}

TEST_F(SerialIoTest, WriteTextSendsTheTextAlone)
{
    EXPECT_EQ(SerialWriteText("R\n"), SerialTransferred);
    EXPECT_EQ(SerialWriteText(""), SerialTransferred);
    EXPECT_EQ(peer->Received(3), "R\n");
}

// An empty or never-opened handle fails, with the diagnostic, and is not a vanished device.
TEST_F(SerialIoTest, BadHandleFailsButIsNotAGoneDevice)
{
    const SerialHandle neverOpen = reinterpret_cast<SerialHandle>(static_cast<uintptr_t>(0x7ff0));
    for (const SerialHandle handle : {NoSerialHandle, neverOpen}) {
        const Outcome read = Read(handle, 5);
        EXPECT_EQ(read.result, SerialFailed);
        EXPECT_EQ(read.printed, "Error leyendo Bytes 0 \n");
        EXPECT_FALSE(SerialDeviceGone());
        EXPECT_EQ(Write(handle, "R\n"),
                  std::make_pair(SerialFailed, std::string("Error mandado Bytes 0   \n")));
    }
}

// A receiver that goes away must fail the read rather than look quiet. Neither end of a cable can
// make the other's device vanish, and under Wine a pseudo-terminal whose other side hung up reads
// as a quiet line (ReadFile succeeds with 0 bytes), so this is tested on Linux (io_test.cpp),
// with the same logic in serial.cpp behind it.
TEST(DeviceGoneTest, ReadFailsOnceTheDeviceWentAway)
{
    GTEST_SKIP() << "needs a device removed while open; the hang-up is tested on Linux";
}

} // namespace
