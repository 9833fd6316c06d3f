// What opening a port costs now that the open looks through every process's descriptors for
// another holder of the device: SerialOpen and SerialClose of a pseudo-terminal, with the
// processes that are running anyway and with a few hundred more, each holding a few descriptors
// as the programs of a desktop do; and the look-up alone.
#include "serial/device_holders.h"
#include "serial/serial.h"
#include "tests/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Idle processes, each with this many descriptors besides what it inherits.
constexpr int DescriptorsEach = 8;

class IdleProcesses
{
  public:
    explicit IdleProcesses(int count)
    {
        std::fflush(nullptr);
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                for (int fd = 0; fd < DescriptorsEach; ++fd)
                    open("/dev/null", O_RDONLY);
                pause();
                _exit(0);
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~IdleProcesses()
    {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;

  private:
    std::vector<pid_t> pids_;
};

int RunningProcesses()
{
    int count = 0;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc))
            count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
        closedir(proc);
    }
    return count;
}

// A pseudo-terminal that nobody holds, reachable as com1 through a temporary alias folder.
class PortAlias
{
  public:
    PortAlias()
    {
        int device = -1;
        if (folder_.Path().empty() ||
            openpty(&controller_, &device, nullptr, nullptr, nullptr) != 0)
            return;
        path_ = ttyname(device);
        close(device);
        std::filesystem::create_directories(folder_.Path() + "/sensor433/ports");
        std::filesystem::create_symlink(path_, folder_.Path() + "/sensor433/ports/com1");
        setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
        PortName = "com1";
    }
    ~PortAlias()
    {
        SerialClose();
        unsetenv("XDG_CONFIG_HOME");
        if (controller_ >= 0)
            close(controller_);
    }
    PortAlias(const PortAlias&) = delete;
    PortAlias& operator=(const PortAlias&) = delete;

    const std::string& Path() const { return path_; }

  private:
    TempDir folder_;
    std::string path_;
    int controller_ = -1;
};

void ReportMedian(benchmark::State& state, std::vector<double> samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["max_ms"] = samples.back();
    state.counters["processes"] = RunningProcesses();
}

// SerialOpen (the look-up included) and SerialClose; the argument is the number of idle
// processes added.
void PortOpen(benchmark::State& state)
{
    IdleProcesses idle(static_cast<int>(state.range(0)));
    PortAlias port;
    std::vector<double> samples;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO); // "YES-- com1" on every open
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    for (auto _ : state) {
        const auto start = Clock::now();
        const int32_t opened = SerialOpen();
        SerialClose();
        const auto took = Clock::now() - start;
        if (opened != 0) {
            state.SkipWithError("cannot open com1");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        samples.push_back(Milliseconds(took).count());
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    ReportMedian(state, samples);
}

// The look-up alone, as a lister of ports makes it for each device.
void HolderLookup(benchmark::State& state)
{
    IdleProcesses idle(static_cast<int>(state.range(0)));
    PortAlias port;
    dev_t device = 0;
    if (!CharacterDeviceNumber(port.Path(), &device)) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(FindDeviceHolders("/proc", device));
        const auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        samples.push_back(Milliseconds(took).count());
    }
    ReportMedian(state, samples);
}

} // namespace

BENCHMARK(PortOpen)->Arg(0)->Arg(300)->Iterations(50)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(HolderLookup)->Arg(300)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
