// Opening and closing the port on Windows beyond the cases of every platform: the line settings,
// the driver's time-outs, names that lead nowhere, and the half-open state.
#include "serial/serial.h"
#include "tests/serial/port_cases.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <utility>

namespace
{

// Changes the settings of the port before the module opens it, as another program might have
// left them; returns them as the driver then reports them.
DCB Preset(const std::string& port, void (*change)(DCB&))
{
    const HANDLE handle = OpenPort(port);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    DCB state = PortState(handle);
    change(state);
    EXPECT_TRUE(SetCommState(handle, &state)) << GetLastError();
    const DCB reported = PortState(handle);
    CloseHandle(handle);
    return reported;
}

TEST_F(SerialOpenTest, HandsTheTimeOutsToTheDriver)
{
    ASSERT_EQ(Open().first, SerialOk);
    COMMTIMEOUTS set{};
    ASSERT_TRUE(GetCommTimeouts(PortHandle, &set));
    EXPECT_EQ(set.ReadIntervalTimeout, 10u);
    EXPECT_EQ(set.ReadTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(set.ReadTotalTimeoutConstant, 2u);
    EXPECT_EQ(set.WriteTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(set.WriteTotalTimeoutConstant, 50u);
}

// Whatever the port was set to before, it comes out 9600 8N1, and nothing else is changed:
// flow control in particular stays as the device had it, whichever way that was.
struct Before {
    const char* what;
    void (*change)(DCB&);
};

void PrintTo(const Before& c, std::ostream* os)
{
    *os << c.what;
}

class LineSettingsTest : public SerialOpenTest, public ::testing::WithParamInterface<Before>
{
};

TEST_P(LineSettingsTest, OnlyTheLineFormatChanges)
{
    const DCB before = Preset(rig.Port(), GetParam().change);
    ASSERT_EQ(Open().first, SerialOk);
    const DCB after = PortState(PortHandle);
    EXPECT_EQ(after.BaudRate, 9600u);
    EXPECT_EQ(after.ByteSize, 8);
    EXPECT_EQ(after.Parity, NOPARITY);
    EXPECT_EQ(after.StopBits, ONESTOPBIT);

    DCB expected = before;
    expected.BaudRate = after.BaudRate;
    expected.ByteSize = after.ByteSize;
    expected.Parity = after.Parity;
    expected.StopBits = after.StopBits;
    EXPECT_EQ(Describe(after), Describe(expected));
}

INSTANTIATE_TEST_SUITE_P(Settings, LineSettingsTest,
                         ::testing::Values(Before{"SevenBitsEvenParityWithFlowControl",
                                                  [](DCB& s) {
                                                      s.BaudRate = CBR_1200;
                                                      s.ByteSize = 7;
                                                      s.Parity = EVENPARITY;
                                                      s.StopBits = TWOSTOPBITS;
                                                      s.fOutX = TRUE;
                                                      s.fInX = TRUE;
                                                      s.fOutxCtsFlow = TRUE;
                                                      s.fRtsControl = RTS_CONTROL_HANDSHAKE;
                                                  }},
                                           Before{"OddParityWithoutFlowControl",
                                                  [](DCB& s) {
                                                      s.BaudRate = CBR_4800;
                                                      s.ByteSize = 8;
                                                      s.Parity = ODDPARITY;
                                                      s.StopBits = ONESTOPBIT;
                                                      s.fOutX = FALSE;
                                                      s.fInX = FALSE;
                                                      s.fOutxCtsFlow = FALSE;
                                                      s.fRtsControl = RTS_CONTROL_ENABLE;
                                                  }}),
                         [](const auto& test) { return std::string(test.param.what); });

// A speed of 0 is refused before the driver sees it; the device is released.
TEST_F(SerialOpenTest, UnusableSpeedReleasesTheDevice)
{
    BaudRate = 0;
    EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string("Error get Status2!!\n")));
    EXPECT_EQ(PortHandle, NoSerialHandle);
    const HANDLE again = OpenPort(rig.Port());
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the port was not released";
    CloseHandle(again);
}

TEST_F(SerialOpenTest, PortHeldByAnotherProgramFailsQuietly)
{
    if (UnderWine()) {
        GTEST_SKIP() << "Wine lets a second program open a serial port despite share mode 0; "
                        "the exclusive open is tested on Linux";
    }
    const HANDLE other = OpenPort(rig.Port());
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string()));
    EXPECT_EQ(PortHandle, NoSerialHandle);
    CloseHandle(other);
    EXPECT_EQ(Open().first, SerialOk);
}

TEST_F(SerialOpenTest, ClosingTwiceClosesOnce)
{
    ASSERT_EQ(Open().first, SerialOk);
    const HANDLE handle = PortHandle;
    EXPECT_EQ(SerialClose(), SerialOk);
    EXPECT_EQ(PortHandle, NoSerialHandle);
    EXPECT_FALSE(LineRig::HandleOpen(handle));

    // The freed handle value may be reused at once; a second close must leave its owner alone.
    const HANDLE reuse = OpenPort(rig.Port());
    ASSERT_NE(reuse, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SerialClose(), SerialOk);
    EXPECT_TRUE(LineRig::HandleOpen(reuse));
    CloseHandle(reuse);
}

// A device that opens but has no port settings: the module keeps holding it until the caller
// closes. Windows offers no such device under a COM name; under Wine, the test script links one
// to a plain file and names it in SENSOR433_TEST_FILE_PORT.
TEST_F(SerialOpenTest, DeviceWithoutSettingsStaysHeldUntilClosed)
{
    const auto name = PortFromEnvironment("SENSOR433_TEST_FILE_PORT");
    if (!name) {
        GTEST_SKIP() << "no port backed by a plain file: set SENSOR433_TEST_FILE_PORT";
    }
    PortName = name->c_str();
    EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string("Error get Status!!\n")));
    ASSERT_NE(PortHandle, NoSerialHandle);
    const HANDLE handle = PortHandle;
    EXPECT_TRUE(LineRig::HandleOpen(handle));
    EXPECT_EQ(SerialClose(), SerialOk);
    EXPECT_EQ(PortHandle, NoSerialHandle);
    EXPECT_FALSE(LineRig::HandleOpen(handle));
}

} // namespace
