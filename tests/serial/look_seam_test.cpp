// The open while its look for holders runs: what happens to a reader that opens the device and to
// the receiver's lines meanwhile, and how much a repeated attempt against a port that stays held
// looks at.
//
// This program is linked with openat() wrapped (-Wl,--wrap=openat): the look opens each process's
// descriptor folder, PID/fd, with it, so the wrap sees every process the look visits, in order,
// and lets a test act at a chosen moment of the look.
#include "serial/chosen_port.h"
#include "serial/serial.h"
#include "tests/serial/line_user.h"
#include "tests/serial/openat_seam.h"
#include "tests/serial/other_program.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

const bool hooked = (onOpenat = [](const char* path) {
    if (const pid_t pid = VisitedProcess(path); pid != 0 && onVisit) {
        onVisit(pid);
    }
}, true);

} // namespace

namespace
{

class LookSeamTest : public ::testing::Test
{
  protected:
    void SetUp() override { PortName = "com3"; }
    void TearDown() override
    {
        onVisit = nullptr;
        refuseOpenat = nullptr;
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
// kept off, as docs/port-sharing.md says.)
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

// A program that the look cannot see (another user's; root's, for an ordinary user) opens the
// open port's line and sets its own: the port stands back all the same, and takes the line up
// again once the program has closed it. At close, too, such a program keeps its line.
TEST_F(LookSeamTest, AProgramTheLookCannotSeeIsLeftTheLineAllTheSame)
{
    ASSERT_EQ(Open(), SerialOk);
    const std::string path = rig.pty.Path();
    const termios own = rig.pty.Settings();
    const termios theirs = ProgramLine(own);
    const auto setLine = [&](int fd) {
        return tcsetattr(fd, TCSANOW, &theirs) == 0 ? std::string() : Why("set its line");
    };
    // Its folders in /proc are closed to the look.
    pid_t hidden = 0;
    refuseOpenat = [&](const char* folder) {
        const std::string prefix = std::to_string(hidden) + "/";
        return std::strncmp(folder, prefix.c_str(), prefix.size()) == 0;
    };
    {
        LineUser user(path, setLine);
        hidden = user.Pid();
        EXPECT_EQ(SerialKeepLine(0), LineKept::Shared);
        EXPECT_EQ(SerialKeepLine(0), LineKept::StillShared);
        user.Leave();
        EXPECT_EQ(SerialKeepLine(0), LineKept::TakenBack);
        EXPECT_EQ(Describe(rig.pty.Settings()), Describe(own));
    }
    LineUser user(path, setLine);
    hidden = user.Pid();
    const termios set = rig.pty.Settings();
    SerialClose();
    EXPECT_EQ(Describe(rig.pty.Settings()), Describe(set));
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

// Lines that the receiver sends while the look runs are never echoed back down the line (echo is
// off before the look), and whatever the line discipline cooked of them meanwhile is dropped with
// the flush after the port's own settings.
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


// A terminal program's raw line: nothing cooked, a read waits for one byte.
termios RawWaiting(termios settings)
{
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// The state of process `pid`, as /proc/PID/stat gives it ('S' while it sleeps in a read).
char ProcessState(pid_t pid)
{
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    char text[512] = {};
    const ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) {
        close(fd);
    }
    const std::string stat(text, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

// Another program reading the port as `cat` does, with the line set `settings`: it reports each
// read on a pipe, "EOF" for a read that returned nothing, which `cat` takes for the end.
class BlockedReader
{
  public:
    explicit BlockedReader(const std::string& path, const termios& settings)
    {
        EXPECT_EQ(pipe2(reports_, O_CLOEXEC), 0);
        const int reports = reports_[1];
        program_ = std::make_unique<OtherProgram>(
            [&path, &settings, this] {
                fd_ = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
                if (fd_ < 0 || tcsetattr(fd_, TCSANOW, &settings) != 0) {
                    return Why("open and set the line");
                }
                return std::string();
            },
            [this, reports] {
                for (;;) {
                    char chunk[256];
                    const ssize_t n = read(fd_, chunk, sizeof chunk);
                    const std::string said = n > 0 ? std::string(chunk, static_cast<size_t>(n))
                                                   : n == 0 ? "EOF" : "ERROR";
                    (void)!write(reports, said.data(), said.size());
                    if (n <= 0) {
                        _exit(0);
                    }
                }
            });
        close(reports_[1]);
        EXPECT_EQ(program_->Failure(), "");
        // Asleep in its read, where a change of the line's read rules would wake it.
        for (int i = 0; i < 200 && ProcessState(program_->Pid()) != 'S'; ++i) {
            usleep(5000);
        }
        usleep(20000);
    }
    ~BlockedReader() { close(reports_[0]); }

    // What the reader's reads returned within `ms`, each report as it came.
    std::string Reports(int ms) const
    {
        std::string got;
        pollfd ready{reports_[0], POLLIN, 0};
        while (poll(&ready, 1, ms) > 0 && (ready.revents & POLLIN) != 0) {
            char chunk[256];
            const ssize_t n = read(reports_[0], chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            got.append(chunk, static_cast<size_t>(n));
            ms = 200;
        }
        return got;
    }

  private:
    int reports_[2] = {-1, -1};
    int fd_ = -1;
    std::unique_ptr<OtherProgram> program_;
};

// A refused pick must leave a program that reads the port reading. Its read that starts while
// the look runs (the receiver's lines keep waking it) must wait as before: a line made to return
// at once then would read nothing, which `cat` takes for the end of the file.
TEST_F(LookSeamTest, RefusedPickLeavesAReaderReading)
{
    const struct {
        const char* what;
        termios (*settings)(termios);
    } cases[] = {
        {"cat on a cooked line", CatLine},
        {"cat on a line made raw", RawWaiting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlockedReader reader(rig.pty.Path(), c.settings(rig.pty.Settings()));
        bool sent = false;
        onVisit = [&](pid_t) {
            if (!sent) {
                sent = true;
                rig.pty.Send("during\n");
                usleep(100 * 1000); // the reader takes the line and reads again
            }
        };
        EXPECT_EQ(Open(), SerialFailed);
        onVisit = nullptr;
        EXPECT_EQ(reader.Reports(200).substr(0, 6), "during");
        rig.pty.Send("after\n");
        EXPECT_EQ(reader.Reports(2000).substr(0, 5), "after");
    }
}

// What a holder sets while the look runs stands after the refusal: only the echo that the open
// turned off is put back.
TEST_F(LookSeamTest, RefusedPickKeepsWhatTheHolderSetMeanwhile)
{
    const int holder = open(rig.pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(tcsetattr(holder, TCSANOW, &static_cast<const termios&>(CatLine(rig.pty.Settings()))),
              0);
    termios changed{};
    onVisit = [&](pid_t) {
        if (changed.c_cflag == 0) {
            ASSERT_EQ(tcgetattr(holder, &changed), 0);
            changed.c_lflag &= ~ICANON;
            changed.c_iflag &= ~ICRNL;
            changed.c_cc[VMIN] = 4;
            cfsetispeed(&changed, B57600);
            cfsetospeed(&changed, B57600);
            ASSERT_EQ(tcsetattr(holder, TCSANOW, &changed), 0);
        }
    };
    EXPECT_EQ(Open(), SerialFailed);
    onVisit = nullptr;
    termios after{};
    ASSERT_EQ(tcgetattr(holder, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B57600));
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ECHO));
    EXPECT_EQ(after.c_iflag & ICRNL, 0u);
    EXPECT_EQ(after.c_cc[VMIN], 4);
    close(holder);
}

// A device pulled out inside the open of a pick: the pick fails, the device is let go at once,
// and when it comes back (under another node that the alias leads to) nothing opens it until the
// user picks again, so the window's "No port" stays true.
TEST_F(LookSeamTest, DeviceGoneInsideAPickIsLetGoAndNotReopened)
{
    std::unique_ptr<Pty> returned;
    onVisit = [&](pid_t) {
        if (!returned) {
            rig.Unplug();
            returned = std::make_unique<Pty>();
            std::filesystem::remove(rig.home.Alias("com3"));
            rig.home.Link("com3", returned->Path());
        }
    };
    char name[32];
    int32_t picked = 0;
    const std::string said = CaptureStdout([&] { picked = SelectPort("com3", name, sizeof name); });
    onVisit = nullptr;
    ASSERT_TRUE(returned) << "the look never ran";
    EXPECT_EQ(picked, SerialFailed);
    EXPECT_EQ(said, "Error get Status!!\nNO com3\n");
    EXPECT_EQ(PortHandle, NoSerialHandle);

    // The polls that go on while the message box is up.
    for (int poll = 0; poll < 3; ++poll) {
        char byte = 0;
        CaptureStdout([&] {
            ReopenGonePort();
            if (SerialRead(PortHandle, &byte, 1) == SerialFailed) {
                NotePortGone();
            }
        });
    }
    EXPECT_EQ(ChosenPortState(), ChosenState::Refused);
    EXPECT_EQ(PortHandle, NoSerialHandle);
    EXPECT_FALSE(Held(returned->Path()));
}

} // namespace
