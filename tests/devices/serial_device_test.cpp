// The serial module against a real serial driver: ftdi_sio, cdc_acm or the 8250 UART, in the
// device lab's virtual machine (make test-devices runs it there, with the environment that
// device_rig.h names). What holds on every line is in port_cases_test.cpp, which the lab runs on
// the same device; here only what needs a driver: exclusive use against other users, the
// settings reaching the device, an unplug and the stable name, the raw open.
//   SENSOR433_ARRIVING what the receiver's end (the host) sends, line by line, from shortly after
//                      the module opens the device (the RawOpen tests only)
#include "serial/serial.h"
#include "tests/serial/device_rig.h"
#include "tests/serial/line_rig.h"
#include "tests/serial/other_program.h"
#include "tests/serial/port_cases.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Device : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The rig made com1 lead to the device and left both ends of the line quiet.
        ASSERT_EQ(rig.Missing(), "");
        PortName = rig.Port().c_str();
    }
    void TearDown() override { SerialClose(); }

    // Reads `count` bytes through the module one at a time, as the poll does (a read of more
    // does not say how many it stored).
    std::string ReadAll(size_t count)
    {
        std::string got;
        WaitUntil([&] {
            for (;;) {
                char byte = 0;
                const int32_t result = SerialRead(PortHandle, &byte, 1);
                if (result == SerialTransferred) {
                    got += byte;
                }
                if (got.size() >= count || result == SerialFailed) {
                    return true;
                }
                if (result == SerialNoByte) {
                    return false;
                }
            }
        });
        return got;
    }

    LineRig rig;
    const DeviceLine& line = rig.line;
    std::optional<Peer>& peer = rig.peer;
};

TEST_F(Device, OpensForExclusiveUseAndSays)
{
    const std::string node = NodeOf(line.device);
    ASSERT_NE(node, "") << line.device << " leads to no device";
    ASSERT_FALSE(line.user.empty()) << "set SENSOR433_USER";
    const passwd* user = getpwnam(line.user.c_str());
    ASSERT_NE(user, nullptr) << "no user " << line.user;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    const std::string name = line.user;
    // An ordinary user's plain open: 0 when it opened the device, else its errno.
    const auto userOpen = [&] {
        return InChild([&] {
            if (initgroups(name.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
                return 100;
            }
            const int fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            return fd >= 0 ? 0 : errno;
        });
    };
    ASSERT_EQ(userOpen(), 0) << "the user " << name << " cannot open " << node
                             << " before the program does: no access through its group";

    EXPECT_EQ(Open(), std::make_pair(SerialOk, std::string("YES-- com1 \n")));
    ASSERT_NE(PortHandle, NoSerialHandle);

    EXPECT_EQ(userOpen(), EBUSY) << "an ordinary user's open is not refused";
    // Root passes over exclusive use, but not over the lock.
    const int other = open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(other);
    // Another program of the same user, opening as this one does, is refused without a word.
    const SerialHandle held = PortHandle;
    EXPECT_EQ(InChild([&] {
                  close(held);
                  PortHandle = NoSerialHandle;
                  const auto result = Open();
                  return result == std::make_pair(SerialFailed, std::string()) ? 0 : 1;
              }),
              0)
        << "a second program opened the device";
}

// Whatever the device was set to before, the port comes out 9600 8N1 raw; the lab checks that
// the settings reached the device itself (the USB record, or QEMU's side of the line).
TEST_F(Device, SetsTheLineTo9600_8N1)
{
    {
        const int fd = open(line.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        termios other{};
        ASSERT_EQ(tcgetattr(fd, &other), 0);
        cfsetspeed(&other, B115200);
        other.c_cflag = (other.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &other), 0);
        close(fd);
    }
    ASSERT_EQ(Open().first, SerialOk);
    termios set{};
    ASSERT_EQ(tcgetattr(PortHandle, &set), 0);
    EXPECT_EQ(cfgetospeed(&set), static_cast<speed_t>(B9600));
    EXPECT_EQ(set.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(set.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(set.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(set.c_oflag & OPOST, 0u);
}

// A real unplug while the port is open is a device that went away, never a quiet line. While the
// old descriptor is still held the device comes back under a new node, which the same stable
// name leads to; once nothing holds it, it comes back as before.
TEST_F(Device, AnUnplugWhileOpenIsADeviceGoneAndTheStableNameFindsItAgain)
{
    if (line.unplug.empty() || line.replug.empty()) {
        GTEST_SKIP() << "no SENSOR433_UNPLUG and SENSOR433_REPLUG: this device cannot be unplugged";
    }
    ASSERT_EQ(Open().first, SerialOk);
    const std::string node = NodeOf(line.device);

    ASSERT_EQ(Shell(line.unplug), 0) << line.unplug;
    Outcome outcome{};
    ASSERT_TRUE(WaitUntil([&] {
        outcome = Read(PortHandle, 1);
        return outcome.result != SerialNoByte;
    })) << "every read after the unplug came back as a quiet line";
    EXPECT_EQ(outcome.result, SerialFailed);
    EXPECT_EQ(outcome.printed, "Error leyendo Bytes 0 \n");
    EXPECT_TRUE(SerialDeviceGone());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Read(PortHandle, 1).result, SerialFailed);
    }
    EXPECT_TRUE(WaitUntil([&] { return NodeOf(line.device).empty(); }))
        << line.device << " still leads to a device after the unplug";

    // The old descriptor is still held: the device comes back under another node.
    ASSERT_EQ(Shell(line.replug), 0) << line.replug;
    ASSERT_TRUE(WaitUntil([&] { return !NodeOf(line.device).empty(); }))
        << line.device << " did not come back after the replug";
    EXPECT_NE(NodeOf(line.device), node);
    peer->Reopen();
    peer->Drain();
    ASSERT_EQ(Open(), std::make_pair(SerialOk, std::string("YES-- com1 \n")));
    EXPECT_FALSE(SerialDeviceGone());
    peer->Send("after the replug\r\n");
    EXPECT_EQ(ReadAll(18), "after the replug\r\n");

    // Nothing holds it during the next unplug.
    SerialClose();
    ASSERT_EQ(Shell(line.unplug), 0) << line.unplug;
    ASSERT_TRUE(WaitUntil([&] { return NodeOf(line.device).empty(); }));
    ASSERT_EQ(Shell(line.replug), 0) << line.replug;
    ASSERT_TRUE(WaitUntil([&] { return !NodeOf(line.device).empty(); }));
    peer->Reopen();
    peer->Drain();
    ASSERT_EQ(Open().first, SerialOk);
    peer->Send("once more\r\n");
    EXPECT_EQ(ReadAll(11), "once more\r\n");
}

// The device as a freshly plugged one that a program opens: nothing of the lab's opens it before
// the module does, since the host takes the driver's first words at an open as the moment of the
// module's open. The receiver's end is the host's.
class RawOpen : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(device.empty()) << "no device: set SENSOR433_DEVICE";
        home.Link("com1", device);
        PortName = "com1";
    }
    void TearDown() override { SerialClose(); }

    std::string device = Environment("SENSOR433_DEVICE");
    ConfigHome home;
};

size_t CountLineEnds(const std::string& text)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) {
        ++n;
    }
    return n;
}

// The device's settings as `stty -g` prints them.
std::string SttySettings(const std::string& node)
{
    const std::string command = "stty -g -F '" + node + "'";
    const std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    std::string text;
    char chunk[256];
    while (output && std::fgets(chunk, sizeof chunk, output.get()) != nullptr) {
        text += chunk;
    }
    return text;
}

// Between the open and the moment the line is raw, the tty layer cooks what arrives (CR LF made
// LF LF) and echoes it back to the receiver. The lab starts the device in the driver's cooked
// mode and sends lines from shortly after the open, while the look for holders runs; it checks
// that nothing came back. Here: the first lines taken are the receiver's bytes exactly. What
// arrived before the line was set is dropped, so the first line may be the tail of one.
TEST_F(RawOpen, LinesArrivingSoonAfterTheOpenAreTakenExactly)
{
    const std::string arriving = Environment("SENSOR433_ARRIVING");
    ASSERT_GE(CountLineEnds(arriving), 4u) << "set SENSOR433_ARRIVING to the lines that arrive";
    ASSERT_EQ(Open(), std::make_pair(SerialOk, std::string("YES-- com1 \n")));

    std::string got;
    WaitUntil(
        [&] {
            char byte = 0;
            int32_t result = SerialTransferred;
            while (CountLineEnds(got) < 4 &&
                   (result = SerialRead(PortHandle, &byte, 1)) == SerialTransferred) {
                got += byte;
            }
            return CountLineEnds(got) >= 4 || result == SerialFailed;
        },
        120);
    EXPECT_GE(CountLineEnds(got), 4u)
        << "too few lines within 120 s: " << testing::PrintToString(got);
    EXPECT_NE(arriving.find(got), std::string::npos)
        << "the lines taken are not the receiver's: " << testing::PrintToString(got);
}

// Echo is turned off before the look for holders; a program found holding the port gets its own
// settings back, exactly, when the port is refused: one whose line is far from raw, and one whose
// line echoes, which the open touched.
TEST_F(RawOpen, ARefusedOpenLeavesTheHoldersSettingsAsTheyWere)
{
    const std::string node = NodeOf(device);
    ASSERT_NE(node, "");
    const struct {
        const char* holder;
        const char* stty;
    } cases[] = {
        // A terminal program's: 19200 7E1, hardware flow control, reads that wait for a byte
        // and 0.5 s.
        {"a terminal program",
         "19200 cs7 parenb -parodd crtscts -icanon -echo -icrnl min 1 time 5"},
        // A plain reader's, as `cat` on a fresh line has it: lines, echo, CR read as NL.
        {"a plain reader", "9600 cs8 -parenb -crtscts icanon echo echoe echok icrnl min 1 time 0"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.holder);
        const OtherProgram holder([&]() -> std::string {
            const int fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
                return Why("open " + node);
            }
            const int status = std::system((std::string("stty ") + one.stty).c_str());
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "stty failed";
        });
        ASSERT_EQ(holder.Failure(), "");
        const std::string before = SttySettings(node);
        ASSERT_NE(before, "");

        EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string()));
        EXPECT_EQ(PortHandle, NoSerialHandle);
        EXPECT_EQ(SttySettings(node), before);
    }
}

} // namespace
