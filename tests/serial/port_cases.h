// What the serial module's tests of every platform share: the rig, the fixtures, and the read
// and write helpers.
#pragma once

#include "serial/serial.h"
#include "tests/serial/line_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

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

// SerialRead into a buffer of `count` bytes, marked beyond them so that a read past the end
// shows; `stored` is what the read stored, judged by its result.
inline Outcome Read(SerialHandle handle, uint32_t count)
{
    std::string buffer(count + 8, '#');
    Outcome outcome{};
    const auto start = Clock::now();
    outcome.printed =
        CaptureStdout([&] { outcome.result = SerialRead(handle, buffer.data(), count); });
    outcome.took = Clock::now() - start;
    EXPECT_EQ(buffer.substr(count), std::string(8, '#')) << "wrote past the buffer";
    const size_t end = buffer.find('#');
    outcome.stored = buffer.substr(0, end == std::string::npos ? count : end);
    return outcome;
}

// SerialWrite of `bytes`: its result and what it printed.
inline std::pair<int32_t, std::string> Write(SerialHandle handle, const std::string& bytes)
{
    int32_t result = 0;
    const std::string printed = CaptureStdout(
        [&] { result = SerialWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size())); });
    return {result, printed};
}

// SerialOpen, with what it printed.
inline std::pair<int32_t, std::string> Open()
{
    int32_t result = 0;
    const std::string printed = CaptureStdout([&] { result = SerialOpen(); });
    return {result, printed};
}

// The port named for SerialOpen, nothing opened yet; the module's state set back afterwards.
class SerialOpenTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (const std::string missing = rig.Missing(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        PortName = rig.Port().c_str();
    }
    void TearDown() override
    {
        SerialClose();
        PortName = nullptr;
        BaudRate = 9600;
    }

    // What SerialOpen says when it opened the port.
    std::string Opened() const { return "YES-- " + rig.Port() + " \n"; }

    LineRig rig;
};

// The port open, as the program opens it.
class SerialIoTest : public SerialOpenTest
{
  protected:
    void SetUp() override
    {
        SerialOpenTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_EQ(Open(), std::make_pair(SerialOk, Opened()));
    }
};
