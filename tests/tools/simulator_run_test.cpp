// Runs the built simulator and reads its device the way the program does: through the link.
#include "child_process.h"
#include "serial/device_holders.h"
#include "tests/case_table.h"
#include "tools/sim/receiver_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const std::string Sensor = "Canal,1,        215,          56,         3";

class Simulator : public ::testing::Test
{
  protected:
    TempDir dir;
    std::string link = dir.Path() + "/sensor433/ports/com1";

    std::vector<std::string> Command(std::vector<std::string> args) const
    {
        args.insert(args.begin(), SIM_PATH);
        args.push_back("--link");
        args.push_back(link);
        return args;
    }
};

int OpenDevice(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

std::string GeneratedLines(uint32_t seed, size_t count)
{
    TrafficGenerator generator(seed);
    std::string bytes;
    for (size_t sent = 0; sent < count;) {
        for (const std::string& line : generator.Next().lines) {
            if (sent++ < count)
                bytes += line;
        }
    }
    return bytes;
}

TEST_F(Simulator, SendsExactlyWhatItWasAskedFor)
{
    const std::string capture = dir.Path() + "/capture.txt";
    WriteFileText(capture, Sensor + "\n" + Sensor + "\r\nRX ok\nCanal,2,");

    // Unpaced lines wait for the reader; paced ones are given a second for it to come. The
    // reader reads until the simulator hangs up, so the simulator lingers only briefly.
    const struct {
        std::vector<std::string> args;
        std::string bytes;
    } cases[] = {
        {{"--line", Sensor, "--count", "3", "--no-pace"},
         Sensor + "\r\n" + Sensor + "\r\n" + Sensor + "\r\n"},
        // Paced, with pauses between transmissions: the seed alone decides the lines.
        {{"--seed", "7", "--count", "15", "--interval", "0.05", "--first-delay", "1"},
         GeneratedLines(7, 15)},
        {{"--replay", capture, "--no-pace"},
         Sensor + "\r\n" + Sensor + "\r\nRX ok\r\nCanal,2,\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--linger", "0.5"});
        Child sim(Command(args));
        const std::string device = ReadLine(sim.Output(), 10);
        ASSERT_EQ(device.rfind("/dev/", 0), 0u) << "first line: " << device;
        ASSERT_EQ(LinkTarget(link), device);

        const int fd = OpenDevice(link);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // Read until the simulator hangs up, so that anything extra would show.
        EXPECT_EQ(ReadToEnd(fd, 10), c.bytes);
        close(fd);

        EXPECT_EQ(sim.Wait(10), 0);
        EXPECT_FALSE(PathExists(link));
    }
}

TEST_F(Simulator, PacesBytesAtTheLineSpeed)
{
    // 20 lines of 45 bytes take 0.94 s at 960 bytes a second, once the reader is there.
    Child sim(Command({"--line", Sensor, "--count", "20", "--stream", "--first-delay", "0.5",
                       "--linger", "0.5"}));
    ASSERT_TRUE(WaitForPath(link, 10));
    const int fd = OpenDevice(link);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadToEnd(fd, 20).size(), 20 * (Sensor.size() + 2));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    close(fd);
    EXPECT_EQ(sim.Wait(10), 0);
    EXPECT_GE(took.count(), 0.75);
}

struct SignalCase {
    std::string name;
    int signal;
    std::vector<std::string> args;
};

const SignalCase SignalCases[] = {
    {"Term", SIGTERM, {}},
    {"Int", SIGINT, {}},
    {"Hup", SIGHUP, {}},
    // Nobody has the port open, so unpaced lines wait for a reader.
    {"TermWhileUnpacedLinesWait", SIGTERM, {"--no-pace"}},
};

class SimulatorSignal : public Simulator, public ::testing::WithParamInterface<SignalCase>
{
};

TEST_P(SimulatorSignal, EndsCleanly)
{
    const SignalCase& c = GetParam();
    Child sim(Command(c.args));
    ASSERT_TRUE(WaitForPath(link, 10));
    usleep(300 * 1000);
    kill(sim.Pid(), c.signal);
    EXPECT_EQ(sim.Wait(10), 0);
    EXPECT_FALSE(PathExists(link));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimulatorSignal, testing::ValuesIn(SignalCases), CaseName());

// Like a real receiver's port, the device is held by nobody until a reader opens it, so that a
// reader that refuses a port held by another program takes it.
TEST_F(Simulator, HoldsNoDescriptorOfItsDevice)
{
    Child sim(Command({}));
    const std::string device = ReadLine(sim.Output(), 10);
    CharacterDevice number;
    ASSERT_TRUE(CharacterDeviceAt(device, &number)) << device;
    EXPECT_TRUE(FindDeviceHolders("/proc", number).holders.empty());
    kill(sim.Pid(), SIGTERM);
    EXPECT_EQ(sim.Wait(10), 0);
}

TEST_F(Simulator, GivesUpOnAReaderThatNeverComes)
{
    Child sim(Command({"--line", Sensor, "--count", "3", "--first-delay", "0", "--linger", "0.5"}));
    ASSERT_TRUE(WaitForPath(link, 10));
    EXPECT_EQ(sim.Wait(20), 0);
    EXPECT_FALSE(PathExists(link));
}

TEST_F(Simulator, ReplacesAnOldLinkButNoOtherFile)
{
    // Left behind by a simulator that was killed.
    std::filesystem::create_directories(dir.Path() + "/sensor433/ports");
    ASSERT_EQ(symlink("/dev/pts/nonexistent", link.c_str()), 0);
    {
        Child sim(Command({}));
        const std::string device = ReadLine(sim.Output(), 10);
        EXPECT_EQ(LinkTarget(link), device);
        kill(sim.Pid(), SIGTERM);
        EXPECT_EQ(sim.Wait(10), 0);
        EXPECT_FALSE(PathExists(link));
    }

    WriteFileText(link, "someone's file");
    Child sim(Command({}));
    EXPECT_EQ(sim.Wait(10), 1);
    EXPECT_NE(ReadToEnd(sim.Errors(), 1).find(link), std::string::npos);
    EXPECT_EQ(ReadFileText(link), "someone's file");
}

TEST_F(Simulator, RefusesToReplayWhatIsNotARegularFile)
{
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir.Path(), fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        Child sim(Command({"--replay", path, "--no-pace"}));
        EXPECT_EQ(sim.Wait(10), 1);
        EXPECT_NE(ReadToEnd(sim.Errors(), 1).find("cannot replay " + path), std::string::npos);
        EXPECT_EQ(ReadToEnd(sim.Output(), 1), "");
        EXPECT_FALSE(PathExists(link));
    }
}

// Peak resident memory of a live process, in kB; 0 once it is gone.
long PeakKilobytes(pid_t pid)
{
    const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

TEST_F(Simulator, ReplaysALargeCaptureInLittleMemory)
{
    // The simulator's peak while it replays `count` short lines, each its own transmission: all
    // read but the last bytes, it still waits for them to be taken.
    const auto peakReplaying = [&](size_t count) -> long {
        const std::string capture = dir.Path() + "/capture.txt";
        std::string text;
        text.reserve(count * 6);
        for (size_t i = 0; i < count; ++i)
            text += i % 2 ? "RX 01\n" : "RX 02\n";
        WriteFileText(capture, text);

        Child sim(Command({"--replay", capture, "--no-pace"}));
        EXPECT_TRUE(WaitForPath(link, 10));
        const int fd = OpenDevice(link);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        if (fd < 0)
            return 0;
        const size_t expected = count * 7;
        size_t got = 0;
        char buffer[65536];
        while (got < expected - 7) {
            pollfd watch{fd, POLLIN, 0};
            if (poll(&watch, 1, 10000) <= 0)
                break;
            const ssize_t n = read(fd, buffer, std::min(sizeof buffer, expected - 7 - got));
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        const long peak = PeakKilobytes(sim.Pid());
        got += ReadToEnd(fd, 10).size();
        close(fd);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(sim.Wait(10), 0);
        EXPECT_FALSE(PathExists(link));
        return peak;
    };
    // What the process holds whatever it replays (the C++ runtime; under an emulator, with the
    // sanitizers, hundreds of MB of the emulator's own) is measured on a capture of ten lines.
    const long base = peakReplaying(10);
    // 4 MB of lines: holding the whole file and each of its lines twice took 80 MB more.
    const long peak = peakReplaying(4 * 1000 * 1000 / 6);
    EXPECT_GT(base, 0);
    EXPECT_LT(peak - base, 16 * 1024) << "kB at the peak beyond " << base << " kB";
}

TEST_F(Simulator, RefusesABadCommandLine)
{
    Child sim(Command({"--count", "0"}));
    EXPECT_EQ(sim.Wait(10), 2);
    EXPECT_NE(ReadToEnd(sim.Errors(), 1).find("Usage"), std::string::npos);
    EXPECT_EQ(ReadToEnd(sim.Output(), 1), "");
    EXPECT_FALSE(PathExists(link));
}

} // namespace
