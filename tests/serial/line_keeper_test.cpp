// The keeper of the open line, with the real keeper program: a program that ends past its own
// close (as the toolkit's _exit when the display goes, or SIGKILL) gets its line back as found,
// unless another program has the line open; a program that lets go itself is left alone; and
// neither the program's own look nor sensor433-ports takes the keeper for another program.
#include "serial/line_keeper.h"
#include "tests/child.h"
#include "tests/serial/exclusive_use.h"
#include "tests/serial/pty_rig.h"
#include "tools/ports/ports.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{

const std::string Keeper = SENSOR433_KEEPER_PATH;

// A line as a reader found it, which the program's raw settings must not outlive: cooked, 19200
// baud, a read that waits for a byte; without echo, which the give-back leaves off.
termios FoundSettings(termios settings)
{
    settings = CatLine(settings);
    settings.c_lflag &= ~(ECHO | ECHONL);
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    return settings;
}

enum class End { Killed, ExitsPastItsClose, LetsGoItself };

// The program: takes the line as the port's open does (exclusive use, its raw settings), starts
// the keeper, tells its id on `ready`, then ends the way `end` says.
[[noreturn]] void RunProgram(const std::string& path, End end, int ready)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    FoundLine found;
    found.known = fd >= 0 && tcgetattr(fd, &found.settings) == 0;
    int exclusive = 0;
    found.exclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ioctl(fd, TIOCEXCL);
    termios raw = found.settings;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    pid_t keeper = StartLineKeeper(Keeper, fd, found) ? LineKeeperHold().pid : 0;
    if (end == End::LetsGoItself) {
        // Its own close gives the line back its own way; whatever it leaves must stay.
        StopLineKeeper();
        cfsetospeed(&raw, B2400);
        cfsetispeed(&raw, B2400);
        tcsetattr(fd, TCSANOW, &raw);
        keeper = -keeper;
    }
    (void)!write(ready, &keeper, sizeof keeper);
    if (end == End::Killed) {
        for (;;) {
            pause();
        }
    }
    _exit(1);
}

struct Ended {
    pid_t keeper = 0; // negative: the keeper that the program stopped itself
    int status = -1;  // the keeper's, once it ended
};

// Starts the program on `pty`, ends it as `end` says, and waits for its keeper to end. The test
// process adopts the keeper when the program goes, so that it can wait for it.
Ended RunAndEnd(const Pty& pty, End end)
{
    Ended ended;
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t program = fork();
    if (program == 0) {
        close(ready[0]);
        RunProgram(pty.Path(), end, ready[1]);
    }
    close(ready[1]);
    EXPECT_EQ(read(ready[0], &ended.keeper, sizeof ended.keeper),
              static_cast<ssize_t>(sizeof ended.keeper));
    close(ready[0]);
    if (end == End::Killed) {
        kill(program, SIGKILL);
    }
    WaitChild(program, 10);
    if (ended.keeper > 0) {
        ended.status = WaitChild(ended.keeper, 10);
    }
    return ended;
}

class LineKeeperTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The keeper is reparented to the test once its program has gone, so that the test can
        // wait for it; a user-mode emulator does not pass the request on.
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
            GTEST_SKIP() << "PR_SET_CHILD_SUBREAPER answers \"" << std::strerror(errno)
                         << "\" here, so the keeper cannot be waited for once its program has gone";
        }
        pty.SetSettings(FoundSettings(pty.Settings()));
    }
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

    Pty pty;
};

struct EndCase {
    const char* name;
    End end;
};

TEST_F(LineKeeperTest, AProgramThatEndsPastItsOwnCloseGetsItsLineBackAsFound)
{
    SKIP_WHERE_EXCLUSIVE_USE_CANNOT_BE_READ(pty.Path());
    for (const EndCase& c :
         {EndCase{"SIGKILL", End::Killed},
          EndCase{"_exit(1), as the toolkit's when the display goes", End::ExitsPastItsClose}}) {
        SCOPED_TRACE(c.name);
        const termios found = pty.Settings();
        const Ended ended = RunAndEnd(pty, c.end);
        ASSERT_GT(ended.keeper, 0) << "no keeper started";
        EXPECT_EQ(ended.status, 0) << "the keeper did not end by itself";
        EXPECT_EQ(Describe(pty.Settings()), Describe(found));
        EXPECT_FALSE(ExclusiveUse(pty.Path()));
    }
}

TEST_F(LineKeeperTest, ALineThatAnotherProgramHasOpenIsLeftAsItIs)
{
    SKIP_WHERE_EXCLUSIVE_USE_CANNOT_BE_READ(pty.Path());
    // Another program on the line when the program goes: the line's settings and exclusive use
    // are that program's business now. This process stands for it, through a descriptor of its
    // own (the program's fork inherits it too, and drops it as it goes).
    const int other = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const Ended ended = RunAndEnd(pty, End::Killed);
    ASSERT_GT(ended.keeper, 0);
    EXPECT_EQ(ended.status, 0);
    const termios now = pty.Settings();
    EXPECT_EQ(now.c_lflag & ICANON, 0u) << "the program's raw settings were replaced";
    EXPECT_EQ(now.c_cc[VMIN], 0);
    int exclusive = 0;
    EXPECT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "exclusive use was cleared under the other program";
    close(other);
}

TEST_F(LineKeeperTest, AProgramThatLetsGoItselfIsLeftToItsOwnClose)
{
    const Ended ended = RunAndEnd(pty, End::LetsGoItself);
    ASSERT_LT(ended.keeper, 0) << "no keeper started";
    // Stopped and reaped by the program, before the program set 2400 baud and went.
    EXPECT_EQ(kill(-ended.keeper, 0), -1);
    const termios now = pty.Settings();
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B2400));
}

TEST_F(LineKeeperTest, TheKeeperIsNoOtherProgramToTheLookNorToThePortsTool)
{
    const int fd = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(StartLineKeeper(Keeper, fd, FoundLine{}));
    const OwnDescriptor keeper = LineKeeperHold();
    CharacterDevice device;
    ASSERT_TRUE(CharacterDeviceOf(fd, &device));

    // Without the keeper's descriptor left out, the look sees it: the case the program avoids.
    const DeviceHolders all = FindDeviceHolders("/proc", device, OwnDescriptor{getpid(), fd});
    ASSERT_EQ(all.holders.size(), 1u);
    EXPECT_EQ(all.holders[0].pid, keeper.pid);
    EXPECT_EQ(all.holders[0].program, LineKeeperProcessName);
    EXPECT_TRUE(
        FindDeviceHolders("/proc", device, {OwnDescriptor{getpid(), fd}, keeper}).holders.empty());

    // The ports tool shows the program, not its keeper beside it.
    const std::vector<DeviceHolder> shown =
        WithoutLineKeepers("/proc", FindDeviceHolders("/proc", device).holders);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pid, getpid());

    StopLineKeeper();
    EXPECT_EQ(LineKeeperHold().pid, 0);
    EXPECT_EQ(WaitChild(keeper.pid, 0), -2) << "the stopped keeper was not reaped";
    close(fd);
}

TEST(LineKeeperProgram, IsFoundFromTheRunningProgramsFolderOnly)
{
    // This test program runs from tests/serial/ of the build; the keeper is built two folders up.
    struct Case {
        const char* installedRelative;
        std::string expected;
    };
    const std::string here = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    for (const Case& c : {Case{"../../sensor433-keeper", here + "/../../sensor433-keeper"},
                          Case{"../../no-such-keeper", ""}, Case{"", ""}}) {
        SCOPED_TRACE(c.installedRelative);
        EXPECT_EQ(LineKeeperProgram(c.installedRelative), c.expected);
    }
}

} // namespace
