// A reader for descriptors that are not the open port's (OtherHandleReader in serial_platform.h),
// so that a test can drive SerialRead with one of its own making, such as a pipe whose writer has
// gone, which a pseudo-terminal cannot stand in for: a hang-up drops its unread input.
#pragma once

#include "serial/read_deadline.h"
#include "serial/serial_platform.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace other_handle_read {

inline Nanoseconds Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Such a descriptor may block, so it is waited on before every read() and read no further than
// asked; bytes that came before its end are delivered before the end is.
inline PortResult Read(int fd, void* buffer, uint32_t count, const PortTimeouts& timeouts,
                       uint32_t* stored)
{
    *stored = 0;
    if (fd < 0 || fcntl(fd, F_GETFL) == -1) {
        return PortResult::Failed;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    const Nanoseconds total = ReadTotalDeadline(Now(), count, timeouts);
    Nanoseconds deadline = total;
    while (*stored < count) {
        const Nanoseconds left = deadline - Now();
        if (left <= 0) {
            return PortResult::Done;
        }
        pollfd watch = {fd, POLLIN, 0};
        const Nanoseconds ms = (left + 999999) / 1000000;
        const int ready = poll(&watch, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (watch.revents & POLLNVAL)) {
            return PortResult::Failed;
        }
        if (ready == 0) {
            continue;
        }
        if (!(watch.revents & POLLIN)) {
            return PortResult::Gone;
        }
        const ssize_t got = read(fd, bytes + *stored, count - *stored);
        if (got > 0) {
            *stored += static_cast<uint32_t>(got);
            deadline = ReadDeadlineAfterByte(Now(), total, timeouts);
        } else if (got == 0 && (watch.revents & (POLLHUP | POLLERR))) {
            return PortResult::Gone;
        } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
            return PortResult::Failed;
        }
    }
    return PortResult::Done;
}

} // namespace other_handle_read

// Puts the reader in place for the life of the object.
class OtherHandleReads
{
  public:
    OtherHandleReads() { OtherHandleReader = other_handle_read::Read; }
    ~OtherHandleReads() { OtherHandleReader = nullptr; }
    OtherHandleReads(const OtherHandleReads&) = delete;
    OtherHandleReads& operator=(const OtherHandleReads&) = delete;
};
