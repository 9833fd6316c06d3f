// What a read or a write of the device is given and what it ends with, for every platform and
// free of their headers: the time-outs, laid out as Windows has them, and the results.
#pragma once

#include <cstdint>

// Read and write time-outs in milliseconds, laid out as the Win32 COMMTIMEOUTS fields. A read of
// n bytes ends when n bytes are stored, when readInterval passes between two received bytes, or
// when readTotalMultiplier * n + readTotalConstant has passed since it began. A write of n bytes
// gives up after writeTotalMultiplier * n + writeTotalConstant.
struct PortTimeouts {
    uint32_t readInterval;
    uint32_t readTotalMultiplier;
    uint32_t readTotalConstant;
    uint32_t writeTotalMultiplier;
    uint32_t writeTotalConstant;
};

// The receiver's time-outs. A character takes about 1.04 ms at 9600 baud, so a read of n bytes is
// given n + 2 ms, and a 10 ms pause in the middle of one means the receiver's burst is over.
inline constexpr PortTimeouts ReceiverTimeouts = [] {
    PortTimeouts timeouts{};
    timeouts.readInterval = 10;
    timeouts.readTotalMultiplier = 1;
    timeouts.readTotalConstant = 2;
    timeouts.writeTotalMultiplier = 2;
    timeouts.writeTotalConstant = 50;
    return timeouts;
}();

enum class PortResult {
    Done,   // completed, or timed out, without an error
    Failed, // the handle is empty or unusable, or the system refused
    Gone,   // the device hung up or vanished
};
