// The poll of the chosen port without a window, on a pseudo-terminal: the lines it hands on, the
// line kept against another program's settings, the input of a late tick dropped, the reopen of a
// device that returns, and the port status field's texts for what a poll found.
#include "reception/reception.h"
#include "serial/chosen_port.h"
#include "serial/serial.h"
#include "tests/serial/line_user.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

TimeOfDay Noon()
{
    return TimeOfDay{12, 0, 0};
}

// What one poll did: its result, the lines it handed on, and what it printed.
struct Poll {
    PollResult result;
    std::vector<std::string> lines;
    std::string printed;
};

// The port chosen in the port list, as the window picks it, and the reception as the program
// starts; both set back afterwards.
class PortPollTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ResetReception();
        ResetChosenPort();
        int32_t picked = SerialFailed;
        ASSERT_EQ(CaptureStdout([&] { picked = SelectPort("com3", RecordText, sizeof RecordText); }),
                  "YES-- com3 \nSI com3\n");
        ASSERT_EQ(picked, SerialOk);
        own = rig.pty.Settings();
    }
    void TearDown() override
    {
        SerialClose();
        PortName = nullptr;
        ResetChosenPort();
        ResetReception();
    }

    static Poll PollOnce()
    {
        Poll poll{};
        poll.printed = CaptureStdout([&] {
            poll.result = PollLines(
                [&](const LineDisplay& line) { poll.lines.emplace_back(line.rawText); }, Noon);
        });
        return poll;
    }

    // Bytes from the receiver, waiting at the port once this returns.
    void Send(const std::string& bytes) const
    {
        rig.pty.Send(bytes);
        usleep(20000);
    }

    PortRig rig;
    termios own{};
};

TEST_F(PortPollTest, LinesArriveAndAPartialOneWaitsForItsEnd)
{
    Send("one\r\ntwo\npart");
    const Poll first = PollOnce();
    EXPECT_EQ(first.lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(first.result.end, PollEnd::Quiet);
    EXPECT_EQ(first.result.bytes, 13u);
    EXPECT_EQ(first.result.port, PortChange::None);
    EXPECT_EQ(first.printed, "");

    Send("ial\n");
    EXPECT_EQ(PollOnce().lines, std::vector<std::string>{"partial"});
}

// A prober that set its own speed and cooked line and left: the poll puts the port's own settings
// back before it reads, and neither what came under the prober's settings nor the line begun
// before them is taken for a line.
TEST_F(PortPollTest, LineChangedAndLeftIsPutRightBeforeReading)
{
    Send("Canal,1,");
    ASSERT_EQ(PollOnce().result.bytes, 8u);

    termios probed = CatLine(own);
    cfsetispeed(&probed, B57600);
    cfsetospeed(&probed, B57600);
    rig.pty.SetSettings(probed);
    Send("AT\r\nOK\r\n");

    const Poll poll = PollOnce();
    EXPECT_EQ(Describe(rig.pty.Settings()), Describe(own));
    EXPECT_EQ(poll.lines, std::vector<std::string>{});
    EXPECT_EQ(poll.result.port, PortChange::None);

    Send("  215\nnext\n");
    EXPECT_EQ(PollOnce().lines, (std::vector<std::string>{"  215", "next"}));
}

// A program that stays on the line: the poll reads nothing of it and says the port is in use;
// once the program has gone, the port's own line comes back and the poll says so.
TEST_F(PortPollTest, AProgramOnTheLineHasItUntilItLeaves)
{
    auto other = std::make_unique<LineUser>(rig.pty.Path(), [](int fd) {
        termios theirs{};
        if (tcgetattr(fd, &theirs) != 0) {
            return Why("read its line");
        }
        theirs = ProgramLine(theirs);
        return tcsetattr(fd, TCSANOW, &theirs) == 0 ? std::string() : Why("set its line");
    });
    Send("theirs\n");

    const Poll shared = PollOnce();
    EXPECT_EQ(shared.result.port, PortChange::InUse);
    EXPECT_EQ(shared.result.bytes, 0u);
    EXPECT_EQ(shared.printed, "EN USO com3\n");
    const Poll still = PollOnce();
    EXPECT_EQ(still.result.port, PortChange::None);
    EXPECT_EQ(still.result.bytes, 0u);

    other->Leave();
    usleep((ClockPeriodMs + 100) * 1000);
    const Poll back = PollOnce();
    EXPECT_EQ(back.result.port, PortChange::Back);
    EXPECT_EQ(back.printed, "YES-- com3 \n");
    EXPECT_EQ(Describe(rig.pty.Settings()), Describe(own));

    Send("ours\n");
    EXPECT_EQ(PollOnce().lines, std::vector<std::string>{"ours"});
}

// A tick long after the one before (the program was stopped): what waited in the port and the
// line begun before are no readings of now.
TEST_F(PortPollTest, ALateTickDropsWhatWaited)
{
    const auto start = std::chrono::steady_clock::now();
    const auto late = std::chrono::milliseconds(StaleInputMs);
    EXPECT_FALSE(DropStaleInput(start));
    Send("Canal,1,");
    ASSERT_EQ(PollOnce().result.bytes, 8u);
    Send("  215\nold\n");

    EXPECT_FALSE(DropStaleInput(start + late - std::chrono::milliseconds(1)));
    EXPECT_TRUE(DropStaleInput(start + late * 2));
    const Poll after = PollOnce();
    EXPECT_EQ(after.result.bytes, 0u);
    Send("new\n");
    EXPECT_EQ(PollOnce().lines, std::vector<std::string>{"new"});
}

// The receiver unplugged and plugged in again under another node that the alias now leads to:
// one poll finds it gone, and the next opens it again by the same name and reads it.
TEST_F(PortPollTest, AReturningDeviceIsOpenedAgain)
{
    Send("Canal,1,");
    ASSERT_EQ(PollOnce().result.bytes, 8u);
    rig.Unplug();

    const Poll gone = PollOnce();
    EXPECT_EQ(gone.result.end, PollEnd::Failed);
    EXPECT_EQ(gone.result.port, PortChange::Gone);
    EXPECT_EQ(ChosenPortState(), ChosenState::Gone);
    EXPECT_EQ(PollOnce().result.port, PortChange::None);

    Pty returned;
    std::filesystem::remove(rig.home.Alias("com3"));
    rig.home.Link("com3", returned.Path());
    const Poll back = PollOnce();
    EXPECT_EQ(back.result.port, PortChange::Back);
    EXPECT_EQ(ChosenPortState(), ChosenState::Open);
    EXPECT_EQ(back.printed, "YES-- com3 \n");
    // The line begun on the old device went with it.
    returned.Send("  215\n");
    usleep(20000);
    EXPECT_EQ(PollOnce().lines, std::vector<std::string>{"  215"});
}

struct StatusCase {
    const char* name;
    PortChange change;
    size_t size;
    std::string text;
};

TEST(PortStatusTextTest, SaysWhatThePollFound)
{
    const StatusCase cases[] = {
        {"Gone", PortChange::Gone, 64, "No port"},
        {"InUse", PortChange::InUse, 64, "Puerto en uso"},
        {"Back", PortChange::Back, 64, "com3 :9600,8,N,1"},
        {"None", PortChange::None, 64, ""},
        {"CutToFit", PortChange::Back, 8, "com3 :9"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        std::memset(out, '#', sizeof out);
        PortStatusText(out, c.size, c.change, "com3", OpenPortSuffix);
        EXPECT_EQ(std::string(out), c.text);
        if (c.size < sizeof out) {
            EXPECT_EQ(out[c.size], '#') << "written past the end";
        }
    }
}

} // namespace
