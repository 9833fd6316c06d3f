// Reading a terminal's exclusive use (TIOCGEXCL) in a test. A user-mode emulator passes the
// request on to no kernel and answers ENOSYS, so nothing the test would check can be read there:
// the test is skipped, with that reason, on what the call itself answers.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

// Whether TIOCGEXCL is not there on `fd` at all; any other answer is the test's.
inline bool ExclusiveUseUnreadable(int fd)
{
    int probed = 0;
    return ioctl(fd, TIOCGEXCL, &probed) != 0 && errno == ENOSYS;
}

// The same for the terminal at `path`.
inline bool ExclusiveUseUnreadable(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool unreadable = fd >= 0 && ExclusiveUseUnreadable(fd);
    if (fd >= 0) {
        close(fd);
    }
    return unreadable;
}

// Skips the test where TIOCGEXCL is not there on `where`: a descriptor, or a terminal's path.
#define SKIP_WHERE_EXCLUSIVE_USE_CANNOT_BE_READ(where)                                           \
    do {                                                                                         \
        if (ExclusiveUseUnreadable(where)) {                                                     \
            GTEST_SKIP() << "TIOCGEXCL answers \"" << std::strerror(ENOSYS)                    \
                         << "\" here (a user-mode emulator does not pass it on): whether the " \
                            "line is in exclusive use cannot be read";                           \
        }                                                                                        \
    } while (false)

// Whether the line at `path` is set to exclusive use: only root may open it then, and an ordinary
// user's open is refused with EBUSY; root is told by TIOCGEXCL.
inline bool ExclusiveUse(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY;
    }
    int exclusive = 0;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    close(fd);
    return exclusive != 0;
}
