// Opening and closing the port on Linux beyond the cases of every platform: exclusive use and
// the look for other holders, the line settings, and the half-open state.
#include "serial/serial.h"
#include "tests/serial/exclusive_use.h"
#include "tests/serial/other_program.h"
#include "tests/serial/port_cases.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// Another program that reads the device without a lock, as `cat` does, from its start until the
// end of the test; it has the device open by the time this returns.
std::shared_ptr<OtherProgram> StartReader(const std::string& path)
{
    const auto fd = std::make_shared<int>(-1);
    auto reader = std::make_shared<OtherProgram>(
        [&path, fd] {
            *fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
            return *fd >= 0 ? std::string() : Why("open");
        },
        [fd] {
            for (char byte; read(*fd, &byte, 1) >= 0;) {
            }
        });
    EXPECT_EQ(reader->Failure(), "");
    return reader;
}

// The exclusive use that keeps serial programs and ordinary users off the port once it is open.
TEST_F(SerialOpenTest, OpensForExclusiveUse)
{
    ASSERT_EQ(Open().first, SerialOk);
    EXPECT_TRUE(Held(rig.pty.Path()));
}

// Whatever the device was set to before, the port comes out 9600 8N1 raw.
TEST_F(SerialOpenTest, SetsLineAndRawTransfer)
{
    termios cooked = rig.pty.Settings();
    cfsetispeed(&cooked, B1200);
    cfsetospeed(&cooked, B1200);
    cooked.c_cflag |= CSTOPB | PARODD | CMSPAR | HUPCL;
    cooked.c_cflag &= ~(CLOCAL | CREAD);
    cooked.c_iflag |= ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | IGNPAR | BRKINT;
    cooked.c_oflag |= OPOST | ONLCR | OCRNL;
    cooked.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 5;
    rig.pty.SetSettings(cooked);

    ASSERT_EQ(Open().first, SerialOk);
    const termios set = rig.pty.Settings();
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

// Flow control is the one thing left as the device had it, whichever way that was.
class FlowControlTest : public SerialOpenTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(FlowControlTest, StaysAsTheDeviceHadIt)
{
    constexpr tcflag_t softwareFlow = IXON | IXOFF | IXANY;
    termios before = rig.pty.Settings();
    if (GetParam()) {
        before.c_iflag |= softwareFlow;
        before.c_cflag |= CRTSCTS;
    } else {
        before.c_iflag &= ~softwareFlow;
        before.c_cflag &= ~CRTSCTS;
    }
    rig.pty.SetSettings(before);

    ASSERT_EQ(Open().first, SerialOk);
    const termios after = rig.pty.Settings();
    EXPECT_EQ(after.c_iflag & softwareFlow, before.c_iflag & softwareFlow);
    EXPECT_EQ(after.c_cflag & CRTSCTS, before.c_cflag & CRTSCTS);
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, FlowControlTest, ::testing::Bool());

// A device that another open file description holds is refused whether or not its holder took a
// lock, and whoever holds it: this process through another descriptor, or another program. The
// refused open leaves nothing behind, and once the holder lets go the device opens.
TEST_F(SerialOpenTest, DeviceHeldByAnotherProgramFailsQuietly)
{
    const struct {
        const char* what;
        bool locked;
        std::function<std::shared_ptr<void>()> hold;
    } cases[] = {
        {"a lock of this process", true,
         [&] { return std::make_shared<Holder>(rig.pty.Path(), Holder::Locked); }},
        {"a plain descriptor of this process", false,
         [&] { return std::make_shared<Holder>(rig.pty.Path(), Holder::Unlocked); }},
        {"another program reading it without a lock", false,
         [&] { return StartReader(rig.pty.Path()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const auto holder = c.hold();
            const int held = rig.OpenCount();
            EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string()));
            EXPECT_EQ(PortHandle, NoSerialHandle);
            EXPECT_EQ(rig.OpenCount(), held);
            // Neither the lock nor the exclusive use taken before the look stays behind.
            EXPECT_EQ(Held(rig.pty.Path()), c.locked);
        }
        EXPECT_EQ(Open().first, SerialOk);
        SerialClose();
    }
}

// What the look must not be fooled by, and what it must not miss. Each case is another program
// with something open: a descriptor that only names the device (O_PATH), a deleted file whose
// link text a symbolic link makes lead to the device, a regular file or another devpts
// instance's terminal of the same name and number in a mount namespace of its own, none of which
// holds the device; and the device itself reached through a bind mount in such a namespace,
// which does.
struct ForeignOpen {
    const char* what;
    bool holds;
    bool privateMounts; // needs a mount namespace of its own
    // Runs in the other program: opens what the case is about. Returns "" or why it could not.
    std::string (*open)(const std::string& device, const std::string& folder);
};

void PrintTo(const ForeignOpen& c, std::ostream* os)
{
    *os << c.what;
}

std::string Folder(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

std::string OpenPathOnly(const std::string& device, const std::string&)
{
    return open(device.c_str(), O_PATH | O_CLOEXEC) >= 0 ? "" : Why("open with O_PATH");
}

std::string OpenDeletedBesideLink(const std::string& device, const std::string& folder)
{
    const std::string file = folder + "/log";
    if (open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600) < 0 || unlink(file.c_str()) != 0) {
        return Why("a deleted file");
    }
    // /proc shows the descriptor's link as "FILE (deleted)", which is now this link's name.
    return symlink(device.c_str(), (file + " (deleted)").c_str()) == 0 ? "" : Why("symlink");
}

std::string OpenFileOfTheSameName(const std::string& device, const std::string&)
{
    if (const std::string failure = EnterPrivateMounts(); !failure.empty()) {
        return failure;
    }
    if (mount("tmpfs", Folder(device).c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return Why("a tmpfs over the device's folder");
    }
    return open(device.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600) >= 0 ? "" : Why("open");
}

std::string OpenTerminalOfAnotherInstance(const std::string& device, const std::string&)
{
    struct stat host {
    };
    if (stat(device.c_str(), &host) != 0) {
        return Why("stat");
    }
    if (const std::string failure = EnterPrivateMounts(); !failure.empty()) {
        return failure;
    }
    const std::string folder = Folder(device);
    if (mount("devpts", folder.c_str(), "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0) {
        return Why("a devpts instance of its own");
    }
    // A new instance numbers its terminals from 0: open controllers until the number is the
    // device's, keeping each so that its number stays taken.
    const int wanted = std::stoi(std::filesystem::path(device).filename().string());
    for (int number = -1, controller = -1; number < wanted;) {
        controller = open((folder + "/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (controller < 0 || ioctl(controller, TIOCGPTN, &number) != 0) {
            return Why("a controller of the instance");
        }
        int unlock = 0;
        if (number == wanted && ioctl(controller, TIOCSPTLCK, &unlock) != 0) {
            return Why("unlock");
        }
    }
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct stat mine {
    };
    if (fd < 0 || fstat(fd, &mine) != 0) {
        return Why("open");
    }
    return mine.st_rdev == host.st_rdev && mine.st_dev != host.st_dev
               ? ""
               : "the instance's terminal has another number";
}

std::string OpenThroughBindMount(const std::string& device, const std::string& folder)
{
    const std::string node = folder + "/node";
    if (const std::string failure = EnterPrivateMounts(); !failure.empty()) {
        return failure;
    }
    if (mount(device.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Why("a bind mount of the device");
    }
    return open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) >= 0 ? "" : Why("open");
}

class ForeignOpenTest : public SerialOpenTest, public ::testing::WithParamInterface<ForeignOpen>
{
};

TEST_P(ForeignOpenTest, HoldsTheDeviceOnlyWhenItCanReadIt)
{
    const ForeignOpen& c = GetParam();
    TempDir folder;
    std::ofstream(folder.Path() + "/node").put('\n');
    const std::string device = rig.pty.Path();
    OtherProgram other([&] { return c.open(device, folder.Path()); });
    if (!other.Failure().empty() && c.privateMounts && geteuid() != 0) {
        GTEST_SKIP() << "an ordinary user needs user namespaces for this case, and this system "
                        "refused: "
                     << other.Failure();
    }
    ASSERT_EQ(other.Failure(), "");

    if (c.holds) {
        EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string()));
    } else {
        EXPECT_EQ(Open(), std::make_pair(SerialOk, std::string("YES-- com3 \n")));
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, ForeignOpenTest,
                         ::testing::Values(ForeignOpen{"PathOnly", false, false, OpenPathOnly},
                                           ForeignOpen{"DeletedFileBesideALink", false, false,
                                                       OpenDeletedBesideLink},
                                           ForeignOpen{"FileOfTheSameNameInPrivateMounts", false,
                                                       true, OpenFileOfTheSameName},
                                           ForeignOpen{"TerminalOfTheSameNumberInAnotherInstance",
                                                       false, true, OpenTerminalOfAnotherInstance},
                                           ForeignOpen{"DeviceThroughABindMountInPrivateMounts",
                                                       true, true, OpenThroughBindMount}),
                         [](const auto& test) { return std::string(test.param.what); });

// The open turns echo off before it looks for holders; when it then refuses the port, the
// holder finds its settings exactly as it left them, and its exclusive use too.
TEST_F(SerialOpenTest, RefusedPickLeavesTheHoldersSettings)
{
    termios cooked = rig.pty.Settings();
    cooked.c_iflag = ICRNL | IXON | IXOFF | INPCK | ISTRIP;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | ISIG | IEXTEN;
    cooked.c_cflag = CS7 | PARENB | CREAD | HUPCL;
    cfsetispeed(&cooked, B1200);
    cfsetospeed(&cooked, B1200);
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 3;
    cooked.c_cc[VEOF] = 2;
    termios raw = rig.pty.Settings();
    cfmakeraw(&raw);
    raw.c_cflag |= CRTSCTS | CLOCAL;
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    raw.c_cc[VMIN] = 1;

    const struct {
        const char* what;
        const termios& settings;
        bool exclusive;
    } cases[] = {
        {"a plain reader that left the line cooked, 1200 baud 7E1", cooked, false},
        {"a terminal program that made it raw, 115200 baud with hardware flow control", raw, false},
        {"a program that asked for exclusive use, which only root gets past", cooked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int holder = open(rig.pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        SKIP_WHERE_EXCLUSIVE_USE_CANNOT_BE_READ(holder);
        ASSERT_EQ(tcsetattr(holder, TCSANOW, &c.settings), 0);
        if (c.exclusive) {
            ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
        }
        termios before{};
        ASSERT_EQ(tcgetattr(holder, &before), 0);

        EXPECT_EQ(Open(), std::make_pair(SerialFailed, std::string()));
        termios after{};
        ASSERT_EQ(tcgetattr(holder, &after), 0);
        EXPECT_EQ(Describe(after), Describe(before));
        int exclusive = -1;
        ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive != 0, c.exclusive);
        close(holder);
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
    EXPECT_FALSE(LineRig::HandleOpen(fd));
    EXPECT_FALSE(Held(file));

    // The freed number is reused at once; a second close must leave the new owner alone.
    const int reuse = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(SerialClose(), SerialOk);
    EXPECT_TRUE(LineRig::HandleOpen(reuse));
    close(reuse);
}

} // namespace
