// The serial module's cases that hold on every platform, over the rig of each (line_rig.h):
// opening, reading and writing, and the port list's pick.
#include "serial/chosen_port.h"
#include "serial/serial.h"
#include "tests/serial/port_cases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

// ---- Opening ----------------------------------------------------------------------------------

TEST_F(SerialOpenTest, OpensAndSays)
{
    EXPECT_EQ(Open(), std::make_pair(SerialOk, Opened()));
    ASSERT_NE(PortHandle, NoSerialHandle);
    EXPECT_TRUE(rig.HandleOpen(PortHandle));
    EXPECT_FALSE(SerialDeviceGone());
}

TEST_F(SerialOpenTest, SpeedComesFromBaudRate)
{
    for (const uint32_t speed : {19200u, 115200u}) {
        SCOPED_TRACE(speed);
        BaudRate = speed;
        ASSERT_EQ(Open().first, SerialOk);
        EXPECT_EQ(rig.Speed(), speed);
    }
}

// Without the release, the second open would be locked out by the first and leak it.
TEST_F(SerialOpenTest, OpeningAgainReleasesThePortHeldBefore)
{
    ASSERT_EQ(Open().first, SerialOk);
    const SerialHandle first = PortHandle;
    EXPECT_EQ(Open(), std::make_pair(SerialOk, Opened()));
    EXPECT_TRUE(rig.HeldOnce(first)) << "the first handle still holds the port";
}

// Names that lead to no usable device: the open fails at once and quietly, holds nothing, and
// never opens what lies under a name like it.
class NoDeviceTest : public ::testing::TestWithParam<Unopenable>
{
  protected:
    void TearDown() override
    {
        SerialClose();
        PortName = nullptr;
    }

    Decoys decoys;
};

TEST_P(NoDeviceTest, FailsQuietly)
{
    PortName = GetParam().name;
    EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string()));
    EXPECT_EQ(PortHandle, NoSerialHandle);
}

std::vector<Unopenable> UnopenableNames()
{
    std::vector<Unopenable> names = {{"NoName", nullptr}, {"Placeholder", "Select Serial"}};
    for (const Unopenable& name : Decoys::Names()) {
        names.push_back(name);
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Names, NoDeviceTest, ::testing::ValuesIn(UnopenableNames()),
                         [](const auto& test) { return std::string(test.param.what); });

// ---- The port list's pick ---------------------------------------------------------------------

// Each pick releases the port held so far, then opens the entry picked and says how that went:
// the first pick, the open port picked again, the placeholder entry, and the port after a failed
// pick. The name text holds the entry, and PortName points at it.
TEST_F(SerialOpenTest, EachPickReleasesThePortThenOpensTheEntry)
{
    const std::string port = rig.Port();
    const struct {
        std::string entry;
        bool opens;
    } picks[] = {{port, true}, {port, true}, {"Select Serial", false}, {port, true}};
    char nameText[128];
    SerialHandle before = NoSerialHandle;
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.entry);
        int32_t result = 0;
        const std::string printed = CaptureStdout(
            [&] { result = SelectPort(pick.entry.c_str(), nameText, sizeof nameText); });
        EXPECT_EQ(PortName, nameText);
        EXPECT_EQ(std::string(nameText), pick.entry);
        EXPECT_EQ(std::string(PortEntry), pick.entry);
        if (pick.opens) {
            EXPECT_EQ(result, SerialOk);
            EXPECT_EQ(printed, Opened() + "SI " + pick.entry + "\n");
            ASSERT_NE(PortHandle, NoSerialHandle);
            if (before != NoSerialHandle) {
                EXPECT_TRUE(rig.HeldOnce(before)) << "the port picked before is still held";
            }
        } else {
            EXPECT_EQ(result, SerialFailed);
            EXPECT_EQ(printed, "NO " + pick.entry + "\n");
            EXPECT_EQ(PortHandle, NoSerialHandle);
            EXPECT_TRUE(rig.Released());
        }
        before = PortHandle;
    }
}

// ---- Reading and writing ----------------------------------------------------------------------

TEST_F(SerialIoTest, QuietLineReadsNothing)
{
    const Outcome read = Read(PortHandle, 5);
    EXPECT_EQ(read.result, SerialNoByte);
    EXPECT_EQ(read.printed, "");
    EXPECT_LT(read.took, LineRig::QuietReadLimit);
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
    *os << c.count << " of " << std::strlen(c.sent);
}

class BurstTest : public SerialIoTest, public ::testing::WithParamInterface<Burst>
{
};

TEST_P(BurstTest, ReadsUpToItsSize)
{
    const Burst& c = GetParam();
    rig.Send(c.sent, PortHandle);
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
    rig.Send("abc", PortHandle);
    const Outcome read = Read(PortHandle, 1000);
    EXPECT_EQ(read.result, SerialTransferred);
    EXPECT_EQ(read.stored, "abc");
    EXPECT_LT(read.took, std::chrono::milliseconds(500));
}

TEST_F(SerialIoTest, BytesPassUnchangedBothWays)
{
    const std::string bytes = AwkwardBytes();
    EXPECT_EQ(Write(PortHandle, bytes), std::make_pair(SerialTransferred, std::string()));
    EXPECT_EQ(rig.Received(bytes.size()), bytes);

    rig.Send(bytes, PortHandle);
    std::string buffer(bytes.size(), '\0');
    EXPECT_EQ(SerialRead(PortHandle, buffer.data(), static_cast<uint32_t>(buffer.size())),
              SerialTransferred);
    EXPECT_EQ(buffer, bytes);
}

TEST_F(SerialIoTest, WriteTextSendsTheTextAlone)
{
    EXPECT_EQ(SerialWriteText("R\n"), SerialTransferred);
    EXPECT_EQ(SerialWriteText(""), SerialTransferred);
    EXPECT_EQ(rig.Received(3), "R\n");
}

} // namespace
