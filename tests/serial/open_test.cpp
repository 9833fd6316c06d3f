// Opening and closing the port: exclusive use, the line settings, and the half-open state.
#include "serial/serial.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// How many of this process's descriptors refer to `path`.
int OpenCount(const std::string& path)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
            ++count;
        }
    }
    return count;
}

// Another program that reads the device without a lock, as `cat` does, from its start until the
// end of the test; it has the device open by the time the constructor returns.
class Reader
{
  public:
    explicit Reader(const std::string& path)
    {
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
            char done = fd >= 0 ? 'y' : 'n';
            (void)!write(ready[1], &done, 1);
            for (char byte; fd >= 0 && read(fd, &byte, 1) >= 0;) {
            }
            _exit(0);
        }
        close(ready[1]);
        char done = 0;
        EXPECT_EQ(read(ready[0], &done, 1), 1);
        EXPECT_EQ(done, 'y');
        close(ready[0]);
    }
    ~Reader()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

  private:
    pid_t pid_ = -1;
};

class SerialOpenTest : public ::testing::Test
{
  protected:
    void SetUp() override { PortName = "com3"; }
    void TearDown() override
    {
        SerialClose();
        PortName = nullptr;
        BaudRate = 9600;
    }

    // SerialOpen, with what it printed.
    std::pair<int32_t, std::string> Open()
    {
        int32_t result = 0;
        const std::string printed = CaptureStdout([&] { result = SerialOpen(); });
        return {result, printed};
    }

    termios DeviceSettings() const { return rig.pty.Settings(); }
    void SetDeviceSettings(const termios& settings) const { rig.pty.SetSettings(settings); }

    PortRig rig;
};

TEST_F(SerialOpenTest, OpensForExclusiveUseAndSays)
{
    EXPECT_EQ(Open(), std::make_pair(SerialOk, std::string("YES-- com3 \n")));
    ASSERT_NE(PortHandle, NoSerialHandle);
    EXPECT_TRUE(Held(rig.pty.Path()));
    EXPECT_FALSE(SerialDeviceGone());
}

// Whatever the device was set to before, the port comes out 9600 8N1 raw.
TEST_F(SerialOpenTest, SetsLineAndRawTransfer)
{
    termios cooked = DeviceSettings();
    cfsetispeed(&cooked, B1200);
    cfsetospeed(&cooked, B1200);
    cooked.c_cflag |= CSTOPB | PARODD | CMSPAR | HUPCL;
    cooked.c_cflag &= ~(CLOCAL | CREAD);
    cooked.c_iflag |= ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | IGNPAR | BRKINT;
    cooked.c_oflag |= OPOST | ONLCR | OCRNL;
    cooked.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 5;
    SetDeviceSettings(cooked);

    ASSERT_EQ(Open().first, SerialOk);
    const termios set = DeviceSettings();
    EXPECT_EQ(cfgetispeed(&set), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&set), static_cast<speed_t>(B9600));
    EXPECT_EQ(set.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(set.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB), 0u);
    EXPECT_EQ(set.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(set.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | IGNPAR | BRKINT),
              0u);
    EXPECT_EQ(set.c_oflag & OPOST, 0u);
    EXPECT_EQ(set.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(set.c_cc[VMIN], 0);
    EXPECT_EQ(set.c_cc[VTIME], 0);
}

TEST_F(SerialOpenTest, SpeedComesFromBaudRate)
{
    BaudRate = 115200;
    ASSERT_EQ(Open().first, SerialOk);
    const termios set = DeviceSettings();
    EXPECT_EQ(cfgetispeed(&set), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&set), static_cast<speed_t>(B115200));
}

// Flow control is the one thing left as the device had it, whichever way that was.
class FlowControlTest : public SerialOpenTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(FlowControlTest, StaysAsTheDeviceHadIt)
{
    constexpr tcflag_t softwareFlow = IXON | IXOFF | IXANY;
    termios before = DeviceSettings();
    if (GetParam()) {
        before.c_iflag |= softwareFlow;
        before.c_cflag |= CRTSCTS;
    } else {
        before.c_iflag &= ~softwareFlow;
        before.c_cflag &= ~CRTSCTS;
    }
    SetDeviceSettings(before);

    ASSERT_EQ(Open().first, SerialOk);
    const termios after = DeviceSettings();
    EXPECT_EQ(after.c_iflag & softwareFlow, before.c_iflag & softwareFlow);
    EXPECT_EQ(after.c_cflag & CRTSCTS, before.c_cflag & CRTSCTS);
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, FlowControlTest, ::testing::Bool());

// Names that lead to no usable device: the open fails quietly and holds nothing.
struct Unopenable {
    const char* what;
    const char* name;
};

// Test listings name a case by its name rather than by its bytes.
void PrintTo(const Unopenable& c, std::ostream* os)
{
    *os << c.what;
}

class NoDeviceTest : public SerialOpenTest, public ::testing::WithParamInterface<Unopenable>
{
};

TEST_P(NoDeviceTest, FailsQuietly)
{
    rig.home.Link("com5", rig.home.Root() + "/unplugged");
    rig.home.Link("com6", rig.home.Root());
    PortName = GetParam().name;
    EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string()));
    EXPECT_EQ(PortHandle, NoSerialHandle);
}

INSTANTIATE_TEST_SUITE_P(Names, NoDeviceTest,
                         ::testing::Values(Unopenable{"NoName", nullptr},
                                           Unopenable{"Placeholder", "Select Serial"},
                                           Unopenable{"Invalid", "COM3"},
                                           Unopenable{"DanglingAlias", "com5"},
                                           Unopenable{"Directory", "com6"}),
                         [](const auto& test) { return std::string(test.param.what); });

// A device that another open file description holds is refused whether or not its holder took a
// lock, and whoever holds it: this process through another descriptor, or another program. The
// refused open leaves nothing behind, and once the holder lets go the device opens.
TEST_F(SerialOpenTest, DeviceHeldByAnotherProgramFailsQuietly)
{
    const struct {
        const char* what;
        std::function<std::shared_ptr<void>()> hold;
    } cases[] = {
        {"a lock of this process",
         [&] { return std::make_shared<Holder>(rig.pty.Path(), Holder::Locked); }},
        {"a plain descriptor of this process",
         [&] { return std::make_shared<Holder>(rig.pty.Path(), Holder::Unlocked); }},
        {"another program reading it without a lock",
         [&] { return std::make_shared<Reader>(rig.pty.Path()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const auto holder = c.hold();
            const int held = OpenCount(rig.pty.Path());
            EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string()));
            EXPECT_EQ(PortHandle, NoSerialHandle);
            EXPECT_EQ(OpenCount(rig.pty.Path()), held);
        }
        EXPECT_EQ(Open().first, SerialOk);
        SerialClose();
    }
}

// A speed the system has no setting for is refused when the settings are written; B0 would hang
// up the line instead.
class UnsupportedSpeedTest : public SerialOpenTest, public ::testing::WithParamInterface<uint32_t>
{
};

TEST_P(UnsupportedSpeedTest, ReleasesTheDevice)
{
    BaudRate = GetParam();
    EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string("Error get Status2!!\n")));
    EXPECT_EQ(PortHandle, NoSerialHandle);
    EXPECT_FALSE(Held(rig.pty.Path()));
}

INSTANTIATE_TEST_SUITE_P(Speeds, UnsupportedSpeedTest, ::testing::Values(0u, 12345u));

// A regular file behind the alias opens but has no settings: the module keeps holding it until
// the caller closes.
TEST_F(SerialOpenTest, FileWithoutSettingsStaysHeldUntilClosed)
{
    const std::string file = rig.home.Root() + "/not-a-tty";
    std::ofstream(file) << "x";
    rig.home.Link("com7", file);
    PortName = "com7";

    EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string("Error get Status!!\n")));
    ASSERT_NE(PortHandle, NoSerialHandle);
    struct stat held {
    };
    struct stat expected {
    };
    ASSERT_EQ(fstat(PortHandle, &held), 0);
    ASSERT_EQ(stat(file.c_str(), &expected), 0);
    EXPECT_EQ(held.st_ino, expected.st_ino);
    EXPECT_TRUE(Held(file));

    const int fd = PortHandle;
    EXPECT_EQ(SerialClose(), SerialOk);
    EXPECT_EQ(PortHandle, NoSerialHandle);
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_FALSE(Held(file));

    // The freed number is reused at once; a second close must leave the new owner alone.
    const int reuse = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(SerialClose(), SerialOk);
    EXPECT_TRUE(IsOpen(reuse));
    close(reuse);
}

// Without the release, the second open would be locked out by the first and leak it.
TEST_F(SerialOpenTest, OpeningAgainReleasesThePortHeldBefore)
{
    ASSERT_EQ(Open().first, SerialOk);
    EXPECT_EQ(Open(), std::make_pair(SerialOk, std::string("YES-- com3 \n")));
    EXPECT_EQ(OpenCount(rig.pty.Path()), 1);
}

} // namespace
