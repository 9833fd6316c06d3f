// The open while its look for holders runs: what happens to a reader that opens the device and to
// the receiver's lines meanwhile, and how much a repeated attempt against a port that stays held
// looks at.
//
// This program is linked with openat() wrapped (-Wl,--wrap=openat): the look opens each process's
// descriptor folder, PID/fd, with it, so the wrap sees every process the look visits, in order,
// and lets a test act at a chosen moment of the look.
#include "serial/serial.h"
#include "tests/serial/other_program.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

extern "C" int __real_openat(int folder, const char* path, int flags, ...);

namespace
{

// Called with the process id of each process whose descriptors the look is about to go through.
std::function<void(pid_t)> onVisit;

// The process id in a path "PID/fd", or 0.
pid_t VisitedProcess(const char* path)
{
    char* end = nullptr;
    const long pid = std::strtol(path, &end, 10);
    return end != path && std::strcmp(end, "/fd") == 0 && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

} // namespace

extern "C" int __wrap_openat(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (const pid_t pid = VisitedProcess(path); pid != 0 && onVisit) {
        onVisit(pid);
    }
    return __real_openat(folder, path, flags, mode);
}

namespace
{

class LookSeamTest : public ::testing::Test
{
  protected:
    void SetUp() override { PortName = "com3"; }
    void TearDown() override
    {
        onVisit = nullptr;
        SerialClose();
        PortName = nullptr;
    }

    // SerialOpen, with its output kept out of the test's.
    int32_t Open()
    {
        int32_t result = 0;
        CaptureStdout([&] { result = SerialOpen(); });
        return result;
    }

    PortRig rig;
};

// A program that opens the device while the look runs, after the look went past it, is kept off
// by the exclusive use taken before the look. (Root passes over exclusive use, so as root the
// reader gives up root's rights before it opens; a program of root's that takes no lock is not
// kept off, as the README says.)
TEST_F(LookSeamTest, ReaderThatOpensDuringTheLookIsRefusedOrSeen)
{
    const std::string device = rig.pty.Path();
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(device.c_str(), 0666), 0);
    }
    // Two programs that open the device when told: the one with the lower process id opens once
    // the look has gone on to the other, so that the look has already been through its
    // descriptors.
    const auto opener = [&](int command, int answer) {
        return [=] {
            char go = 0;
            if (read(command, &go, 1) != 1) {
                _exit(1);
            }
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                 setresuid(65534, 65534, 65534) != 0)) {
                _exit(1);
            }
            const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char said = fd >= 0 ? 'y' : errno == EBUSY ? 'b' : 'n';
            (void)!write(answer, &said, 1);
        };
    };
    int commands[2][2];
    int answers[2][2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(pipe2(commands[i], O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(answers[i], O_CLOEXEC), 0);
    }
    OtherProgram first([] { return ""; }, opener(commands[0][0], answers[0][1]));
    OtherProgram second([] { return ""; }, opener(commands[1][0], answers[1][1]));
    const int reader = first.Pid() < second.Pid() ? 0 : 1;
    const pid_t after = std::max(first.Pid(), second.Pid());

    char said = 0;
    onVisit = [&](pid_t pid) {
        if (pid == after && said == 0) {
            ASSERT_EQ(write(commands[reader][1], "g", 1), 1);
            ASSERT_EQ(read(answers[reader][0], &said, 1), 1);
        }
    };
    const int32_t opened = Open();
    onVisit = nullptr;
    for (auto& pair : commands) {
        close(pair[0]);
        close(pair[1]);
    }
    for (auto& pair : answers) {
        close(pair[0]);
        close(pair[1]);
    }

    ASSERT_NE(said, 0) << "the look never went past the reader";
    EXPECT_NE(said, 'n') << "the reader could not open the device at all";
    EXPECT_FALSE(opened == SerialOk && said == 'y') << "both hold the device";
    EXPECT_EQ(opened, SerialOk);
    EXPECT_EQ(said, 'b');
}

// While the port stays held, each attempt asks the holder found last time and looks through the
// other processes only once that holder lets go.
TEST_F(LookSeamTest, RepeatedAttemptAsksTheLastHolderFirst)
{
    int visited = 0;
    onVisit = [&](pid_t) { ++visited; };
    {
        OtherProgram holder([&] {
            return open(rig.pty.Path().c_str(), O_RDONLY | O_NOCTTY) >= 0 ? "" : Why("open");
        });
        ASSERT_EQ(holder.Failure(), "");

        EXPECT_EQ(Open(), SerialFailed);
        EXPECT_GT(visited, 1) << "the first attempt looks through every process";
        for (int attempt = 0; attempt < 3; ++attempt) {
            visited = 0;
            EXPECT_EQ(Open(), SerialFailed);
            EXPECT_EQ(visited, 0);
        }
    }
    // The holder is gone: one look through every process, which finds nobody.
    visited = 0;
    EXPECT_EQ(Open(), SerialOk);
    EXPECT_GT(visited, 1);
}

// The receiver's side of the line is the pseudo-terminal's controller; the device side starts in
// the mode a terminal has when nothing set it: canonical lines, echo, CR read as NL.
termios CookedWithEcho(termios settings)
{
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | ISIG | IEXTEN;
    return settings;
}

// CR and LF made visible.
std::string Escaped(const std::string& bytes)
{
    std::string text;
    for (const char byte : bytes) {
        text += byte == '\r' ? "\\r" : byte == '\n' ? "\\n" : std::string(1, byte);
    }
    return text;
}

// Everything the program can take from the port until the line has been quiet for a while.
std::string Take()
{
    std::string taken;
    char byte = 0;
    for (int quiet = 0; quiet < 100;) {
        if (SerialRead(PortHandle, &byte, 1) == SerialTransferred) {
            taken += byte;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return taken;
}

// Lines that the receiver sends while the look runs are neither echoed back down the line nor
// cooked: the line is raw before the look, and what came before the settings is dropped.
TEST_F(LookSeamTest, LinesDuringTheLookAreNeitherEchoedNorCooked)
{
    rig.pty.SetSettings(CookedWithEcho(rig.pty.Settings()));
    const std::string during = "Canal 1, Temp 215, Hum 40, 3\r\nCanal 2, Temp 198, Hum 52, 3\r\n";
    bool sent = false;
    onVisit = [&](pid_t) {
        if (!sent) {
            sent = true;
            rig.pty.Send(during);
            // Time for the line discipline to take the bytes in, as it does while the look runs.
            usleep(100 * 1000);
        }
    };
    ASSERT_EQ(Open(), SerialOk);
    onVisit = nullptr;
    ASSERT_TRUE(sent);

    EXPECT_EQ(Escaped(rig.pty.Received(1, 200)), "") << "echoed back to the receiver";
    const std::string after = "Canal 3, Temp 201, Hum 47, 3\r\n";
    rig.pty.Send(after);
    const std::string taken = Take();
    // Whatever of the lines sent during the look is still there comes exact; nothing else does.
    EXPECT_TRUE(taken == after || taken == during + after) << Escaped(taken);
}

} // namespace
