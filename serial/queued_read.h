// A read that keeps to the port's time-outs by itself, for a device whose driver does not apply
// them: it asks the driver only for bytes that it reports as queued, which any driver hands over
// at once whatever its own time-outs are, and pauses in between. Free of any platform: `Port`
// gives the calls, so that the rule can be tested against a made-up device.
#pragma once

#include "serial/port_io.h"
#include "serial/read_deadline.h"

#include <cstdint>

// `Port` provides:
//   Nanoseconds Now();                     a monotonic clock
//   PortResult Queued(uint32_t* count);    how many received bytes wait in the driver
//   PortResult Take(unsigned char* into, uint32_t want, uint32_t* got);
//                                          up to `want` of them, without waiting
//   void Pause();                          a wait of about a millisecond
// Reads up to `count` bytes into `bytes` within the read time-outs, as a driver that applies them
// would; `*stored` is the number stored, also when the read fails.
template <class Port>
PortResult ReadQueued(Port& port, unsigned char* bytes, uint32_t count,
                      const PortTimeouts& timeouts, uint32_t* stored)
{
    *stored = 0;
    const Nanoseconds total = ReadTotalDeadline(port.Now(), count, timeouts);
    Nanoseconds deadline = total;
    while (*stored < count) {
        uint32_t queued = 0;
        PortResult result = port.Queued(&queued);
        if (result != PortResult::Done) {
            return result;
        }
        if (queued > 0) {
            const uint32_t want = queued < count - *stored ? queued : count - *stored;
            uint32_t got = 0;
            result = port.Take(bytes + *stored, want, &got);
            *stored += got;
            if (result != PortResult::Done) {
                return result;
            }
            if (got > 0) {
                deadline = ReadDeadlineAfterByte(port.Now(), total, timeouts);
                continue;
            }
            // Bytes reported queued that the driver then did not hand over: the read waits on
            // as on a quiet line, rather than asking again and again past its deadline.
        }
        if (port.Now() >= deadline) {
            break;
        }
        port.Pause();
    }
    return PortResult::Done;
}
