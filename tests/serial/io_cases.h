// What the read and write tests of every platform share.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

using Clock = std::chrono::steady_clock;

// Every byte value that a raw line must pass unchanged, line ends and control characters
// included. XON and XOFF are left out: flow control stays as the device had it.
inline std::string AwkwardBytes()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        if (value != 0x11 && value != 0x13) {
            bytes.push_back(static_cast<char>(value));
        }
    }
    return bytes + "\r\n\n\r\xff\xff";
}

// One SerialRead or SerialWrite: its result, what it printed, what it stored, how long it took.
struct Outcome {
    int32_t result;
    std::string printed;
    std::string stored;
    Clock::duration took;
};
