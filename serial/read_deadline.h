// When a read with the port's time-outs is over, as plain arithmetic on a monotonic clock, apart
// from the system calls that wait for it.
#pragma once

#include "serial/port_io.h"

#include <cstdint>

using Nanoseconds = int64_t;

constexpr Nanoseconds Milliseconds(uint64_t count)
{
    return static_cast<Nanoseconds>(count) * 1000000;
}

// The latest a read of `count` bytes that began at `start` may end: readTotalMultiplier ms per
// byte plus readTotalConstant ms (count + 2 ms for the port).
constexpr Nanoseconds ReadTotalDeadline(Nanoseconds start, uint32_t count,
                                        const PortTimeouts& timeouts)
{
    return start + Milliseconds(static_cast<uint64_t>(timeouts.readTotalMultiplier) * count +
                                timeouts.readTotalConstant);
}

// When the read ends if nothing follows a byte received at `received`: after readInterval ms of
// quiet (10 ms for the port), but never past the read's `total` deadline.
constexpr Nanoseconds ReadDeadlineAfterByte(Nanoseconds received, Nanoseconds total,
                                            const PortTimeouts& timeouts)
{
    const Nanoseconds pause = received + Milliseconds(timeouts.readInterval);
    return pause < total ? pause : total;
}
