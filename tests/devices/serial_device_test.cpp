// The serial module against a real serial driver: ftdi_sio, cdc_acm or the 8250 UART, in the
// device lab's virtual machine (make test-devices runs it there). The environment names the line:
//   SENSOR433_DEVICE   the device, by its stable /dev/serial/by-id/ name where it has one; the
//                      tests reach it as com1, through an alias
//   SENSOR433_PEER     the receiver's end of the line (a virtio console port, or the USB gadget's
//                      ttyGS0)
//   SENSOR433_UNPLUG, SENSOR433_REPLUG   shell commands that pull the device out and put it back
//                      (none for a UART)
//   SENSOR433_USER     an ordinary user of the machine in the device's group
//   SENSOR433_ARRIVING what the receiver's end (the host) sends, line by line, from shortly after
//                      the module opens the device (the RawOpen tests only)
// Nothing here measures time: the machine is emulated, and every wait only has a generous limit.
#include "serial/serial.h"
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

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

struct Line {
    std::string device = Environment("SENSOR433_DEVICE");
    std::string peer = Environment("SENSOR433_PEER");
    std::string unplug = Environment("SENSOR433_UNPLUG");
    std::string replug = Environment("SENSOR433_REPLUG");
    std::string user = Environment("SENSOR433_USER");
};

// Waits until `done` holds, for at most `seconds`; says whether it did.
bool WaitUntil(const std::function<bool()>& done, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The device node that a path leads to, or "" while there is none.
std::string NodeOf(const std::string& path)
{
    std::error_code error;
    const auto node = std::filesystem::canonical(path, error);
    return error ? std::string() : node.string();
}

int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `child` in a process of its own and returns its exit status.
int InChild(const std::function<int()>& child)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(child());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The receiver's end of the line: raw, no flow control, so that every byte passes.
class Peer
{
  public:
    explicit Peer(std::string path) : path_(std::move(path)) { Open(); }
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // After a replug: a gadget's port hangs up when its host lets go.
    void Reopen()
    {
        Close();
        Open();
    }

    void Send(const std::string& bytes) const
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
            if (n < 0 && errno == EAGAIN) {
                pollfd watch = {fd_, POLLOUT, 0};
                poll(&watch, 1, 1000);
                continue;
            }
            ASSERT_GT(n, 0) << "cannot write to " << path_ << ": " << std::strerror(errno);
            sent += static_cast<size_t>(n);
        }
    }

    // Up to `expected` bytes, or what came before the line was quiet for `quietMs`.
    std::string Received(size_t expected, int quietMs = 5000) const
    {
        return ReadUntilQuiet(fd_, expected, quietMs);
    }

    // Forgets whatever is waiting.
    void Drain() const { Received(SIZE_MAX, 200); }

  private:
    void Open()
    {
        ASSERT_TRUE(WaitUntil([&] {
            fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            return fd_ >= 0;
        })) << "cannot open the receiver's end "
            << path_ << ": " << std::strerror(errno);
        if (isatty(fd_)) {
            termios raw{};
            tcgetattr(fd_, &raw);
            cfmakeraw(&raw);
            raw.c_cflag |= CLOCAL | CREAD;
            raw.c_cflag &= ~CRTSCTS;
            raw.c_iflag &= ~(IXON | IXOFF | IXANY);
            cfsetspeed(&raw, B9600);
            tcsetattr(fd_, TCSANOW, &raw);
        }
    }
    void Close()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    std::string path_;
    int fd_ = -1;
};

class Device : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(line.device.empty() || line.peer.empty())
            << "no line: set SENSOR433_DEVICE and SENSOR433_PEER (make test-devices does, in "
               "its virtual machine)";
        home.Link("com1", line.device);
        peer.emplace(line.peer);
        peer->Drain();
        DrainDevice();
        PortName = "com1";
    }
    void TearDown() override { SerialClose(); }

    // Each test starts on a quiet line: what an earlier user of the device left on its way (a
    // UART's receive buffer) is read and dropped here, before the module opens it.
    void DrainDevice() const
    {
        const int fd = open(line.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << "cannot open " << line.device << ": " << std::strerror(errno);
        for (int quiet = 0; quiet < 5;) {
            pollfd watch = {fd, POLLIN, 0};
            char chunk[512];
            quiet = poll(&watch, 1, 100) > 0 && read(fd, chunk, sizeof chunk) > 0 ? 0 : quiet + 1;
        }
        close(fd);
    }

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

    Line line;
    ConfigHome home;
    std::optional<Peer> peer;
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

TEST_F(Device, BytesPassUnchangedBothWays)
{
    ASSERT_EQ(Open().first, SerialOk);
    const std::string lines = "Canal,1,     215,          56,          3\r\n" + AwkwardBytes();

    peer->Send(lines);
    EXPECT_EQ(ReadAll(lines.size()), lines);

    EXPECT_EQ(Write(PortHandle, lines), std::make_pair(SerialTransferred, std::string()));
    EXPECT_EQ(peer->Received(lines.size()), lines);
}

TEST_F(Device, AQuietReadEndsWithoutAByte)
{
    ASSERT_EQ(Open().first, SerialOk);
    for (int i = 0; i < 3; ++i) {
        const Outcome outcome = Read(PortHandle, 1);
        EXPECT_EQ(outcome.result, SerialNoByte);
        EXPECT_EQ(outcome.printed, "");
    }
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
