// A test rig for code that talks to the serial port: a pseudo-terminal pair whose device side is
// reachable as a port name ("com3") through a temporary alias directory, and a capture of what
// the code prints on standard output.
#pragma once

#include "tests/scoped_env.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

// A temporary XDG_CONFIG_HOME holding sensor433/ports/, where port aliases are made.
class ConfigHome
{
  public:
    ConfigHome() : env_("XDG_CONFIG_HOME", dir_.Path().c_str())
    {
        std::filesystem::create_directories(Ports());
    }

    std::string Root() const { return dir_.Path(); }
    std::string Ports() const { return dir_.Path() + "/sensor433/ports"; }
    std::string Alias(const std::string& name) const { return Ports() + "/" + name; }

    // Makes the alias `name` a symbolic link to `target` (which need not exist).
    void Link(const std::string& name, const std::string& target) const
    {
        std::filesystem::create_symlink(target, Alias(name));
    }

  private:
    TempDir dir_;
    ScopedEnv env_;
};

// Up to `expected` bytes from `fd`, or what came before it was quiet for `quietMs` (or ended).
inline std::string ReadUntilQuiet(int fd, size_t expected, int quietMs)
{
    std::string got;
    while (got.size() < expected) {
        pollfd watch = {fd, POLLIN, 0};
        if (poll(&watch, 1, quietMs) <= 0) {
            break;
        }
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

// A terminal's line speed in baud; 0 when input and output differ or for a speed that the
// tests do not use.
inline uint32_t BaudOf(const termios& settings)
{
    if (cfgetispeed(&settings) != cfgetospeed(&settings)) {
        return 0;
    }
    switch (cfgetospeed(&settings)) {
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

// How many of this process's descriptors refer to `path`.
inline int OpenCount(const std::string& path)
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

// Every field of a terminal's settings, readable in a failure message.
inline std::string Describe(const termios& settings)
{
    std::string text =
        "iflag " + std::to_string(settings.c_iflag) + " oflag " + std::to_string(settings.c_oflag) +
        " cflag " + std::to_string(settings.c_cflag) + " lflag " +
        std::to_string(settings.c_lflag) + " line " + std::to_string(settings.c_line) + " speeds " +
        std::to_string(cfgetispeed(&settings)) + "/" + std::to_string(cfgetospeed(&settings)) +
        " cc";
    for (const cc_t c : settings.c_cc) {
        text += " " + std::to_string(c);
    }
    return text;
}

// The receiver's side of the line is the pseudo-terminal's controller; the device side starts in
// the mode a terminal has when nothing set it: canonical lines, echo, CR read as NL.
inline termios CookedWithEcho(termios settings)
{
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | ISIG | IEXTEN;
    return settings;
}

// A line as `cat` leaves it: cooked lines, echo, a read that waits for at least one byte.
inline termios CatLine(termios settings)
{
    settings = CookedWithEcho(settings);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// A pseudo-terminal pair. The device side stands for the serial port; the controller side is the
// receiver at the other end of the line. As with a real receiver, nobody holds the device side
// until the code under test opens it: the rig closes its own descriptor of it at once. The
// device's settings, raw to begin with, are read and written through the controller side, which
// reaches the same settings.
class Pty
{
  public:
    Pty()
    {
        int device = -1;
        EXPECT_EQ(openpty(&controller_, &device, nullptr, nullptr, nullptr), 0);
        path_ = ttyname(device);
        close(device);
        termios raw{};
        tcgetattr(controller_, &raw);
        cfmakeraw(&raw);
        tcsetattr(controller_, TCSANOW, &raw);
    }
    ~Pty() { HangUp(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The device's path, /dev/pts/N.
    const std::string& Path() const { return path_; }
    int Controller() const { return controller_; }

    // The device's settings.
    termios Settings() const
    {
        termios settings{};
        EXPECT_EQ(tcgetattr(controller_, &settings), 0);
        return settings;
    }
    void SetSettings(const termios& settings) const
    {
        ASSERT_EQ(tcsetattr(controller_, TCSANOW, &settings), 0);
    }

    // Sends bytes from the receiver's side.
    void Send(const std::string& bytes) const
    {
        ASSERT_EQ(write(controller_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // What arrived on the receiver's side: waits for up to `expected` bytes, or until the line
    // has been quiet for `quietMs`.
    std::string Received(size_t expected, int quietMs = 500) const
    {
        return ReadUntilQuiet(controller_, expected, quietMs);
    }

    // The receiver goes away: every open descriptor of the device is hung up.
    void HangUp()
    {
        if (controller_ >= 0) {
            close(controller_);
            controller_ = -1;
        }
    }

  private:
    int controller_ = -1;
    std::string path_;
};

// A pseudo-terminal reachable as port `name` through a temporary alias directory.
struct PortRig {
    explicit PortRig(const std::string& name = "com3") : name_(name)
    {
        home.Link(name, pty.Path());
    }

    // The receiver is unplugged: its device node goes, so the alias dangles, and the line hangs
    // up. The alias goes first: once the code under test lets go of the hung-up device, its
    // number is free, and a test running beside this one may get it for a pseudo-terminal of its
    // own, which an open through a stale alias would take.
    void Unplug()
    {
        std::filesystem::remove(home.Alias(name_));
        home.Link(name_, home.Root() + "/unplugged");
        pty.HangUp();
    }

    ConfigHome home;
    Pty pty;

  private:
    std::string name_;
};

// Runs `action` with standard output sent to a temporary file and returns what it printed. The
// file is read before standard output is flushed again, so a diagnostic left in the buffer is
// missing from the result.
template <class Action> std::string CaptureStdout(Action&& action)
{
    std::fflush(stdout);
    FILE* sink = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    std::forward<Action>(action)();

    std::string printed;
    char chunk[256];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fileno(sink), chunk, sizeof chunk, at);
        if (n <= 0) {
            break;
        }
        printed.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(sink);
    return printed;
}

// True when some program holds `path` for its own use: a new open of it is refused with EBUSY
// (a terminal set to exclusive use, for anyone but root) or cannot take an exclusive lock.
inline bool Held(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY;
    }
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// Another program holding a device: its own open file description, with an exclusive lock on it
// or, as many serial programs do, without one.
class Holder
{
  public:
    enum Lock { Locked, Unlocked };
    explicit Holder(const std::string& path, Lock lock = Locked)
        : fd_(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        EXPECT_GE(fd_, 0);
        if (lock == Locked) {
            EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
        }
    }
    ~Holder() { close(fd_); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

  private:
    int fd_;
};
