// The port beside other programs on the same line: a refused open leaves a holder as it was, a
// line changed behind the open port is put right, and a port let go is given back as found, or
// left to the program that has it open then.
#include "serial/serial.h"
#include "tests/serial/exclusive_use.h"
#include "tests/serial/line_user.h"
#include "tests/serial/other_program.h"
#include "tests/serial/port_cases.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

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
// poll finds nobody else on the line, puts the port's own settings back and drops what came under
// the other ones.
TEST_F(SerialIoTest, LineChangedBehindThePortIsPutRight)
{
    const termios own = rig.pty.Settings();
    EXPECT_EQ(SerialKeepLine(0), LineKept::Unchanged);

    termios probed = Cooked(own);
    cfsetispeed(&probed, B57600);
    cfsetospeed(&probed, B57600);
    rig.pty.SetSettings(probed);
    rig.pty.Send("AT\r\nOK\r\n");
    usleep(20000);

    EXPECT_EQ(SerialKeepLine(0), LineKept::PutRight);
    EXPECT_EQ(Describe(rig.pty.Settings()), Describe(own));
    EXPECT_EQ(Read(PortHandle, 16).result, SerialNoByte);
    EXPECT_EQ(SerialKeepLine(0), LineKept::Unchanged);

    // Lines that come afterwards arrive whole and unchanged.
    rig.pty.Send("Canal,1\r\n");
    EXPECT_EQ(Read(PortHandle, 9).stored, "Canal,1\r\n");
}

// What the program beside the port did, as it reported it on two pipes.
struct Reported {
    std::string input;    // every byte it read
    size_t overrides = 0; // how often it found other settings than its own and set its own again
};

// A program that stays on the line and, every `periodMs`, sets its own line again whenever it
// finds other settings, and reads what arrived, as a terminal program run by root may do.
class TugOfWar
{
  public:
    TugOfWar(const std::string& path, const termios& theirs, int periodMs)
    {
        EXPECT_EQ(pipe2(input_, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(overrides_, O_CLOEXEC | O_NONBLOCK), 0);
        termios set{};
        user_ = std::make_unique<LineUser>(
            path,
            [&](int fd) {
                // As the line took them: a driver may keep some flags its own way.
                if (tcsetattr(fd, TCSANOW, &theirs) != 0 || tcgetattr(fd, &set) != 0) {
                    return Why("set its line");
                }
                return std::string();
            },
            [&, periodMs](int fd) {
                for (;;) {
                    termios now{};
                    if (tcgetattr(fd, &now) == 0 && Describe(now) != Describe(set)) {
                        (void)tcsetattr(fd, TCSANOW, &set);
                        (void)!write(overrides_[1], "!", 1);
                    }
                    char chunk[256];
                    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
                        (void)!write(input_[1], chunk, static_cast<size_t>(n));
                    }
                    usleep(static_cast<useconds_t>(periodMs) * 1000);
                }
            });
        close(input_[1]);
        close(overrides_[1]);
    }
    ~TugOfWar()
    {
        close(input_[0]);
        close(overrides_[0]);
    }

    // Ends the program and says what it did.
    Reported Leave()
    {
        user_->Leave();
        Reported reported;
        reported.input = ReadUntilQuiet(input_[0], 1 << 20, 100);
        reported.overrides = ReadUntilQuiet(overrides_[0], 1 << 20, 0).size();
        return reported;
    }

  private:
    int input_[2] = {-1, -1};
    int overrides_[2] = {-1, -1};
    std::unique_ptr<LineUser> user_;
};

// Polls as the window does, every 50 ms for `ms`, dropping the port's input now and then as a
// late timer tick does: what each SerialKeepLine said, and what the reads took.
struct Polled {
    std::vector<LineKept> kept;
    std::string read;
};
Polled PollFor(int ms, uint32_t lookAgainMs, const std::function<void(int)>& each = {})
{
    Polled polled;
    for (int at = 0; at < ms; at += 50) {
        if (each) {
            each(at);
        }
        const LineKept kept = SerialKeepLine(lookAgainMs);
        if (polled.kept.empty() || polled.kept.back() != kept) {
            polled.kept.push_back(kept);
        }
        if (at % 500 == 250) {
            SerialDropInput();
        }
        polled.read += Read(PortHandle, 64).stored;
        usleep(50 * 1000);
    }
    return polled;
}

// A program that stays on the line and sets its own settings again whenever it finds others:
// the port stands back at once and stays back, so the program keeps its settings and every byte
// the receiver sends, and the port takes none of them; once it has gone, the port's own settings
// come back and its reads go on.
TEST_F(SerialIoTest, AProgramThatStaysOnTheLineKeepsItAndItsInput)
{
    const termios own = rig.pty.Settings();
    for (const int periodMs : {100, 300, 500}) {
        SCOPED_TRACE("the other program looks every " + std::to_string(periodMs) + " ms");
        TugOfWar tug(rig.pty.Path(), ProgramLine(own), periodMs);
        std::string sent;
        const Polled during = PollFor(1500, 200, [&](int at) {
            if (at % 200 == 100) {
                const std::string line = "Canal," + std::to_string(at) + "\n";
                rig.pty.Send(line);
                sent += line;
            }
        });
        EXPECT_EQ(during.kept, (std::vector<LineKept>{LineKept::Shared, LineKept::StillShared}));
        EXPECT_EQ(during.read, "");
        usleep(static_cast<useconds_t>(periodMs + 100) * 1000);
        const Reported reported = tug.Leave();
        EXPECT_EQ(reported.overrides, 0u);
        EXPECT_EQ(reported.input, sent);

        const Polled after = PollFor(500, 200);
        EXPECT_EQ(after.kept, (std::vector<LineKept>{LineKept::TakenBack, LineKept::Unchanged}));
        EXPECT_EQ(Describe(rig.pty.Settings()), Describe(own));
        rig.pty.Send("Canal,1\r\n");
        EXPECT_EQ(Read(PortHandle, 9).stored, "Canal,1\r\n");
    }
}

// While the other program stays, whether it has gone is asked no more often than told.
TEST_F(SerialIoTest, AProgramThatLeftIsNoticedAtTheNextLookOnly)
{
    TugOfWar tug(rig.pty.Path(), ProgramLine(rig.pty.Settings()), 100);
    EXPECT_EQ(SerialKeepLine(60000), LineKept::Shared);
    tug.Leave();
    EXPECT_EQ(SerialKeepLine(60000), LineKept::StillShared);
    EXPECT_EQ(Read(PortHandle, 1).result, SerialNoByte);
}

// A receiver that goes away while another program shares its line is found gone by the next
// read, as on a line of the port's own.
TEST_F(SerialIoTest, ADeviceGoneWhileSharedIsFoundGone)
{
    TugOfWar tug(rig.pty.Path(), ProgramLine(rig.pty.Settings()), 100);
    EXPECT_EQ(SerialKeepLine(60000), LineKept::Shared);
    rig.Unplug();
    EXPECT_EQ(SerialKeepLine(60000), LineKept::Unchanged);
    EXPECT_EQ(Read(PortHandle, 1).result, SerialFailed);
    EXPECT_TRUE(SerialDeviceGone());
}

// Root's `stty sane` on the open port, then a plain `cat` of it: cat reads on, every line, and
// the port takes none. Set back to the port's raw line, with reads that return at once, cat's
// next read would return nothing, which it takes for the end of the file.
TEST_F(SerialIoTest, SttySaneThenCatReadsOn)
{
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    const std::string path = rig.pty.Path();
    LineUser cat(
        path,
        [&](int fd) {
            if (std::system(("stty -F " + path + " sane").c_str()) != 0) {
                return std::string("stty -F DEVICE sane failed");
            }
            // cat reads the line as its standard input, blocking as it does on a device it
            // opened itself.
            if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
                dup2(fd, STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0) {
                return Why("cat's standard input and output");
            }
            return std::string();
        },
        [](int) {
            execlp("cat", "cat", static_cast<char*>(nullptr));
            _exit(127);
        });
    close(output[1]);
    std::string sent;
    const Polled during = PollFor(1500, 200, [&](int at) {
        if (at % 300 == 100) {
            const std::string line = "Canal," + std::to_string(at) + "\n";
            rig.pty.Send(line);
            sent += line;
        }
    });
    EXPECT_EQ(during.kept, (std::vector<LineKept>{LineKept::Shared, LineKept::StillShared}));
    EXPECT_EQ(during.read, "");
    EXPECT_EQ(WaitChild(cat.Pid(), 0), -1) << "cat ended";
    EXPECT_EQ(ReadUntilQuiet(output[0], sent.size(), 500), sent);
    close(output[0]);
}

// A line left alone keeps what it received.
TEST_F(SerialIoTest, UnchangedLineKeepsItsInput)
{
    rig.pty.Send("Canal,2\r\n");
    usleep(20000);
    EXPECT_EQ(SerialKeepLine(0), LineKept::Unchanged);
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

// A program that opened the line behind the port, set its own line and asked for exclusive use
// keeps all of it when the port is let go: only the port's own descriptor and lock go.
TEST_F(SerialIoTest, ClosingLeavesALineInUseToItsUser)
{
    const std::string path = rig.pty.Path();
    SKIP_WHERE_EXCLUSIVE_USE_CANNOT_BE_READ(path);
    const termios theirs = ProgramLine(rig.pty.Settings());
    LineUser user(path, [&](int fd) {
        if (tcsetattr(fd, TCSANOW, &theirs) != 0 || ioctl(fd, TIOCEXCL) != 0) {
            return Why("set its line and exclusive use");
        }
        return std::string();
    });
    SerialClose();

    EXPECT_EQ(Describe(rig.pty.Settings()), Describe(theirs));
    EXPECT_TRUE(ExclusiveUse(path));
    // The lock went with the port's one descriptor.
    EXPECT_EQ(OpenCount(path), 0);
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
