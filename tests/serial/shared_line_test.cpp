// The port beside other programs on the same line: a refused open leaves a holder as it was, a
// line changed behind the open port is put right, and a port let go is given back as found.
#include "serial/serial.h"
#include "tests/serial/exclusive_use.h"
#include "tests/serial/other_program.h"
#include "tests/serial/port_cases.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <memory>
#include <vector>
#include <unistd.h>

namespace
{

// A plain reader's line, as `cat` leaves it, at a speed and frame of its own.
termios Cooked(termios settings)
{
    settings = CatLine(settings);
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS8 | CREAD | HUPCL;
    cfsetispeed(&settings, B1200);
    cfsetospeed(&settings, B1200);
    return settings;
}

// A cooked line's input that its holder has not read yet keeps its lines: a partial line stays
// partial.
TEST_F(SerialOpenTest, RefusedPickLeavesUnreadLinesAsTheyWere)
{
    const int holder = open(rig.pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    termios cooked = Cooked(rig.pty.Settings());
    cooked.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE);
    ASSERT_EQ(tcsetattr(holder, TCSANOW, &cooked), 0);
    rig.pty.Send("one\ntwo\npart");
    usleep(50000);

    EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string()));
    std::vector<std::string> reads;
    for (char chunk[64]; reads.size() < 4;) {
        const ssize_t n = read(holder, chunk, sizeof chunk);
        if (n <= 0) {
            EXPECT_TRUE(n < 0 && errno == EAGAIN) << "read returned " << n;
            break;
        }
        reads.emplace_back(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(reads, (std::vector<std::string>{"one\n", "two\n"}));
    close(holder);
}

// A program that opens the line behind the open port, as a modem prober does at every plug as
// root (exclusive use keeps nobody else out), and leaves its own speed and cooked line: the next
// poll puts the port's own settings back and drops what came under the other ones.
TEST_F(SerialIoTest, LineChangedBehindThePortIsPutRight)
{
    const termios own = rig.pty.Settings();
    EXPECT_FALSE(SerialKeepLine());

    termios probed = Cooked(own);
    cfsetispeed(&probed, B57600);
    cfsetospeed(&probed, B57600);
    rig.pty.SetSettings(probed);
    rig.pty.Send("AT\r\nOK\r\n");
    usleep(20000);

    EXPECT_TRUE(SerialKeepLine());
    EXPECT_EQ(Describe(rig.pty.Settings()), Describe(own));
    EXPECT_EQ(Read(PortHandle, 16).result, SerialNoByte);
    EXPECT_FALSE(SerialKeepLine());

    // Lines that come afterwards arrive whole and unchanged.
    rig.pty.Send("Canal,1\r\n");
    EXPECT_EQ(Read(PortHandle, 9).stored, "Canal,1\r\n");
}

// A line left alone keeps what it received.
TEST_F(SerialIoTest, UnchangedLineKeepsItsInput)
{
    rig.pty.Send("Canal,2\r\n");
    usleep(20000);
    EXPECT_FALSE(SerialKeepLine());
    EXPECT_EQ(Read(PortHandle, 9).stored, "Canal,2\r\n");
}

// Input that waited while the program was stopped is dropped on request, what comes after is
// read.
TEST_F(SerialIoTest, DroppedInputIsGone)
{
    rig.pty.Send("old line\r\nold part");
    usleep(20000);
    EXPECT_EQ(Read(PortHandle, 4).stored, "old ");
    SerialDropInput();
    EXPECT_EQ(Read(PortHandle, 16).result, SerialNoByte);
    rig.pty.Send("new\r\n");
    EXPECT_EQ(Read(PortHandle, 5).stored, "new\r\n");
}

// A port let go is given back as the open found it, but for echo: its line settings, no lock, no
// exclusive use. Otherwise a plain reader that opens it next finds it raw, with reads that
// return at once, and ends at its first read.
TEST_F(SerialOpenTest, ClosingGivesTheLineBackAsFound)
{
    const termios found = Cooked(rig.pty.Settings());
    rig.pty.SetSettings(found);
    ASSERT_EQ(Open().first, SerialOk);
    SerialClose();

    termios expected = found;
    expected.c_lflag &= ~(ECHO | ECHONL);
    EXPECT_EQ(Describe(rig.pty.Settings()), Describe(expected));
    EXPECT_FALSE(Held(rig.pty.Path()));
    const int fd = open(rig.pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SKIP_WHERE_EXCLUSIVE_USE_CANNOT_BE_READ(fd);
    int exclusive = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(fd);
}

// A line found at speed 0, which is an order to hang up rather than a speed, keeps the port's
// speed when it is given back.
TEST_F(SerialOpenTest, ClosingNeverHangsUpALineFoundAtSpeedZero)
{
    termios found = Cooked(rig.pty.Settings());
    cfsetispeed(&found, B0);
    cfsetospeed(&found, B0);
    rig.pty.SetSettings(found);
    ASSERT_EQ(Open().first, SerialOk);
    SerialClose();
    const termios after = rig.pty.Settings();
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(after.c_lflag & ICANON, static_cast<tcflag_t>(ICANON));
}

// Exclusive use that was there before the open (a program run by root asked for it and left)
// stays; only root gets past it to open the port at all.
TEST_F(SerialOpenTest, ClosingKeepsExclusiveUseThatWasThere)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may open a line that is set to exclusive use";
    }
    const int fd = open(rig.pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SKIP_WHERE_EXCLUSIVE_USE_CANNOT_BE_READ(fd);
    ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
    close(fd);

    ASSERT_EQ(Open().first, SerialOk);
    SerialClose();
    const int after = open(rig.pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(after, 0);
    int exclusive = -1;
    EXPECT_EQ(ioctl(after, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_EQ(ioctl(after, TIOCNXCL), 0);
    close(after);
}

} // namespace
