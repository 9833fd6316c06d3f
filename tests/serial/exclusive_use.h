// Reading a terminal's exclusive use (TIOCGEXCL) in a test. A user-mode emulator passes the
// request on to no kernel and answers ENOSYS, so nothing the test would check can be read there:
// the test is skipped, with that reason, on what the call itself answers.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

// Skips the test where TIOCGEXCL is not there on `fd` at all; any other answer is the test's.
#define SKIP_WHERE_EXCLUSIVE_USE_CANNOT_BE_READ(fd)                                              \
    do {                                                                                         \
        int probed_ = 0;                                                                         \
        if (ioctl((fd), TIOCGEXCL, &probed_) != 0 && errno == ENOSYS) {                          \
            GTEST_SKIP() << "TIOCGEXCL answers \"" << std::strerror(ENOSYS)                     \
                         << "\" here (a user-mode emulator does not pass it on): whether the "  \
                            "line is in exclusive use cannot be read";                           \
        }                                                                                        \
    } while (false)
