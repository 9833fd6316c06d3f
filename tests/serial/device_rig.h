// A real serial device and the receiver's end of its line, in the device lab's virtual machine:
// the line its environment names, the receiver's end, and the waits an emulated machine needs.
//
// The environment that the lab sets:
//   SENSOR433_DEVICE   the device, by its stable /dev/serial/by-id/ name where it has one; the
//                      tests reach it as com1, through an alias
//   SENSOR433_PEER     the receiver's end of the line (a virtio console port, or the USB gadget's
//                      ttyGS0)
//   SENSOR433_UNPLUG, SENSOR433_REPLUG   shell commands that pull the device out and put it back
//                      (none for a UART)
//   SENSOR433_USER     an ordinary user of the machine in the device's group
// Nothing here measures time: the machine is emulated, and every wait only has a generous limit.
#pragma once

#include "tests/child.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

inline std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

struct DeviceLine {
    std::string device = Environment("SENSOR433_DEVICE");
    std::string peer = Environment("SENSOR433_PEER");
    std::string unplug = Environment("SENSOR433_UNPLUG");
    std::string replug = Environment("SENSOR433_REPLUG");
    std::string user = Environment("SENSOR433_USER");

    // "" when the environment names a line; else why the tests cannot run.
    std::string Missing() const
    {
        return device.empty() || peer.empty()
                   ? "no line: set SENSOR433_DEVICE and SENSOR433_PEER (make test-devices does, "
                     "in its virtual machine)"
                   : "";
    }
};

// Waits until `done` holds, for at most `seconds`; says whether it did.
inline bool WaitUntil(const std::function<bool()>& done, int seconds = 60)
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
inline std::string NodeOf(const std::string& path)
{
    std::error_code error;
    const auto node = std::filesystem::canonical(path, error);
    return error ? std::string() : node.string();
}

// Runs `child` in a process of its own and returns its exit status, or 128 plus the signal that
// ended it; a child still running after a minute is killed.
inline int InChild(const std::function<int()>& child)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(child());
    }
    const int status = WaitChild(pid, 60);
    return status == -1 ? StopChild(pid, SIGKILL, 5) : status;
}

// Each test starts on a quiet line: what an earlier user of the device left on its way (a UART's
// receive buffer) is read and dropped before the module opens it.
inline void DrainDevice(const std::string& device)
{
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "cannot open " << device << ": " << std::strerror(errno);
    for (int quiet = 0; quiet < 5;) {
        pollfd watch = {fd, POLLIN, 0};
        char chunk[512];
        quiet = poll(&watch, 1, 100) > 0 && read(fd, chunk, sizeof chunk) > 0 ? 0 : quiet + 1;
    }
    close(fd);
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

// Whether `count` bytes wait at the descriptor `fd` within `seconds`: a real line delivers at its
// speed, and a UART's FIFO hands bytes on only after a pause.
inline bool WaitForInput(int fd, size_t count, int seconds = 30)
{
    return WaitUntil(
        [&] {
            int waiting = 0;
            return ioctl(fd, FIONREAD, &waiting) == 0 && static_cast<size_t>(waiting) >= count;
        },
        seconds);
}
