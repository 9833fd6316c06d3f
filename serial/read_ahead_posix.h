// Bytes taken from a POSIX file descriptor in one read() and handed out a few at a time: the
// Linux read of the port (serial_posix.cpp). Windows asks its driver for queued bytes instead.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unistd.h>

class ReadAhead
{
  public:
    static constexpr size_t Capacity = 256;

    enum class Fill {
        Got,        // bytes are waiting to be taken
        Ended,      // read() returned nothing: a quiet terminal, or a hung-up one
        WouldBlock, // EAGAIN
        Interrupted,
        Error, // any other errno, left in errno
    };

    // Hands out up to `room` waiting bytes into `into`; returns how many.
    uint32_t Take(unsigned char* into, uint32_t room)
    {
        const size_t waiting = end_ - next_;
        const uint32_t count = waiting < room ? static_cast<uint32_t>(waiting) : room;
        std::memcpy(into, bytes_ + next_, count);
        next_ += count;
        return count;
    }

    // One read() of at most `limit` bytes (and never more than Capacity). Call only when nothing
    // is waiting.
    Fill FillFrom(int fd, size_t limit)
    {
        const ssize_t got = read(fd, bytes_, limit < Capacity ? limit : Capacity);
        if (got > 0) {
            next_ = 0;
            end_ = static_cast<size_t>(got);
            return Fill::Got;
        }
        if (got == 0)
            return Fill::Ended;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Fill::WouldBlock;
        return errno == EINTR ? Fill::Interrupted : Fill::Error;
    }

    // Drops what is waiting, as closing a terminal drops its unread input.
    void Clear() { next_ = end_ = 0; }

  private:
    unsigned char bytes_[Capacity];
    size_t next_ = 0;
    size_t end_ = 0;
};
