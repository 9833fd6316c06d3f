// Another program beside the test: a child process that sets something up (opens a device, a
// file, enters namespaces of its own), says whether that worked, and keeps what it opened until
// the end of the test.
#pragma once

#include "tests/child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

class OtherProgram
{
  public:
    // Runs `setUp` in a child process: it returns "" when it is ready, or why it could not get
    // ready. Then the child runs `afterwards` (by default it waits to be killed). The constructor
    // returns once the child has said either.
    explicit OtherProgram(const std::function<std::string()>& setUp,
                          const std::function<void()>& afterwards = {})
    {
        int ready[2];
        EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const std::string failure = setUp();
            const std::string said = failure.empty() ? "+" : "-" + failure;
            (void)!write(ready[1], said.data(), said.size());
            close(ready[1]);
            if (failure.empty() && afterwards) {
                afterwards();
            }
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        std::string said;
        char chunk[256];
        for (ssize_t n; (n = read(ready[0], chunk, sizeof chunk)) > 0;) {
            said.append(chunk, static_cast<size_t>(n));
        }
        close(ready[0]);
        failure_ = said.empty() ? "it ended before it was ready" : said.substr(1);
        if (said == "+") {
            failure_.clear();
        }
    }
    ~OtherProgram() { StopChild(pid_, SIGKILL, 10); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    pid_t Pid() const { return pid_; }
    // Empty when the child got ready; else why not.
    const std::string& Failure() const { return failure_; }

  private:
    pid_t pid_ = -1;
    std::string failure_;
};

// For a child: why the last call failed.
inline std::string Why(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// For a child: mount namespace of its own, in which mounts made stay private, with this user's
// own rights (a user namespace that maps only this user). An ordinary user needs user namespaces
// for this; root, where they are not allowed, gets a mount namespace alone. Returns "" or why not.
inline std::string EnterPrivateMounts()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const auto write = [](const char* file, const std::string& text) {
        const int fd = open(file, O_WRONLY | O_CLOEXEC);
        const bool done =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) {
            close(fd);
        }
        return done;
    };
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        if (!write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return Why("mapping this user into a user namespace");
        }
    } else if (uid != 0 || unshare(CLONE_NEWNS) != 0) {
        return Why("a mount namespace of its own (user namespaces for an ordinary user)");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Why("making its mounts private");
    }
    return "";
}
