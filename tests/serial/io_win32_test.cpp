// Reading and writing on Windows beyond the cases of every platform, with the receiver at the
// other end of a null-modem cable: the driver's own time-outs, and handles that hold no port.
#include "serial/serial.h"
#include "tests/serial/port_cases.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace
{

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

class DriverTimeoutsTest : public ::testing::TestWithParam<DriverTimeouts>
{
  protected:
    void SetUp() override
    {
        if (const std::string missing = rig.Missing(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        reader = OpenPort(rig.Port());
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

    LineRig rig;
    HANDLE reader = INVALID_HANDLE_VALUE;
};

TEST_P(DriverTimeoutsTest, ReadsStayBounded)
{
    const Outcome quiet = Read(reader, 1);
    EXPECT_EQ(quiet.result, SerialNoByte);
    EXPECT_EQ(quiet.printed, "");
    EXPECT_LT(quiet.took, std::chrono::milliseconds(500));

    rig.Send("abc", reader);
    const Outcome fewer = Read(reader, 5);
    EXPECT_EQ(fewer.result, SerialTransferred);
    EXPECT_EQ(fewer.stored, "abc");
    EXPECT_LT(fewer.took, std::chrono::milliseconds(500));

    rig.Send("defgh", reader);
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
