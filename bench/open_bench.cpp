// What opening a port costs now that the open looks through every process's descriptors for
// another holder of the device: SerialOpen and SerialClose of a pseudo-terminal with the processes
// that run anyway; and, in a process table of a desktop's size, the look itself beside `fuser`
// (psmisc) on the same device in the same run, and a reopen attempt repeated while another program
// keeps the port, as the poll makes one every half second while a returned receiver stays held;
// and the look beside one process of thousands of threads, whose tables of descriptors are their
// own or shared, with kcmp allowed and denied.
#include "serial/device_holders.h"
#include "serial/serial.h"
#include "tests/child.h"
#include "tests/kcmp_denied.h"
#include "tests/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// A desktop's process table, as the look meets it: several hundred processes with about 20,000
// descriptors among them.
constexpr int DesktopProcesses = 600;

// The descriptors of a desktop program besides what it inherits: /dev/null, sockets and pipes to
// its peers, event and poll descriptors, a few files (libraries' caches, configuration, logs),
// random bytes, anonymous memory, and some of them duplicated, as shells and launchers leave them.
void OpenLikeADesktopProgram()
{
    for (int i = 0; i < 3; ++i)
        open("/dev/null", O_RDWR);
    for (int i = 0; i < 4; ++i) {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    }
    for (int i = 0; i < 3; ++i) {
        int ends[2];
        (void)!pipe(ends);
    }
    eventfd(0, 0);
    eventfd(0, 0);
    epoll_create1(0);
    for (const char* file : {"/etc/passwd", "/etc/hosts", "/etc/ld.so.cache", "/usr/lib/os-release",
                             "/proc/self/exe", "/etc/nsswitch.conf"})
        open(file, O_RDONLY);
    open("/dev/urandom", O_RDONLY);
    memfd_create("desktop", 0);
    for (int fd = 3; fd < 7; ++fd)
        (void)!dup(fd); // left open on purpose, as the rest; a failure only means one fewer
}

// Idle processes that hold what `prepare` opens, until the end of the benchmark.
class IdleProcesses
{
  public:
    explicit IdleProcesses(int count, void (*prepare)() = nullptr)
    {
        std::fflush(nullptr);
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                if (prepare != nullptr)
                    prepare();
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

// The processes under /proc and their descriptors, as far as this process may see them.
struct Table {
    int processes = 0;
    int descriptors = 0;
};

Table CountTable()
{
    Table table;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return table;
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        ++table.processes;
        if (DIR* fds = opendir(("/proc/" + std::string(entry->d_name) + "/fd").c_str())) {
            while (const dirent* fd = readdir(fds))
                table.descriptors += fd->d_name[0] != '.';
            closedir(fds);
        }
    }
    closedir(proc);
    return table;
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

// Standard output to /dev/null while it lives: SerialOpen says "YES-- com1" on every open.
class QuietOutput
{
  public:
    QuietOutput()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietOutput()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

  private:
    int saved_ = -1;
};

double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <class Action> double TimeMs(Action&& action)
{
    const auto start = Clock::now();
    action();
    return Milliseconds(Clock::now() - start).count();
}

// `fuser -s DEVICE`, the whole run of the command; false when it could not be run.
bool RunFuser(const std::string& device)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"fuser", "-s", device.c_str(), nullptr};
    pid_t pid = -1;
    const int failed =
        posix_spawnp(&pid, "fuser", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // fuser's status is 1 when nobody holds the device, as nobody does here.
    return failed == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) <= 1;
}

// SerialOpen (the look included) and SerialClose of a free port, with the processes that run
// anyway.
void PortOpen(benchmark::State& state)
{
    PortAlias port;
    std::vector<double> samples;
    const QuietOutput quiet;
    for (auto _ : state) {
        int32_t opened = SerialFailed;
        const double ms = TimeMs([&] {
            opened = SerialOpen();
            SerialClose();
        });
        if (opened != SerialOk) {
            state.SkipWithError("cannot open com1");
            break;
        }
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
    }
    state.counters["median_ms"] = Median(samples);
    state.counters["processes"] = CountTable().processes;
}

// In a desktop's process table: the look for a free device's holders and `fuser` on the same
// device, taken in turns; SerialOpen of the free port; and, once another program holds the
// port, the first refused attempt and the attempts after it. Medians in milliseconds.
void DesktopLook(benchmark::State& state)
{
    constexpr int Rounds = 15;
    const IdleProcesses desktop(DesktopProcesses, OpenLikeADesktopProgram);
    PortAlias port;
    CharacterDevice device;
    if (!CharacterDeviceAt(port.Path(), &device)) {
        state.SkipWithError("no device");
        return;
    }
    const Table table = CountTable();
    const QuietOutput quiet;
    for (auto _ : state) {
        std::vector<double> look, fuser, opening;
        for (int round = 0; round < Rounds; ++round) {
            look.push_back(
                TimeMs([&] { benchmark::DoNotOptimize(FindDeviceHolders("/proc", device)); }));
            bool ran = false;
            fuser.push_back(TimeMs([&] { ran = RunFuser(port.Path()); }));
            if (!ran) {
                state.SkipWithError("fuser (psmisc) could not be run");
                return;
            }
            opening.push_back(TimeMs([&] {
                SerialOpen();
                SerialClose();
            }));
        }
        state.SetIterationTime(Median(look) / 1000);
        state.counters["look_ms"] = Median(look);
        state.counters["fuser_ms"] = Median(fuser);
        state.counters["open_ms"] = Median(opening);

        // Another program, beside the desktop's, holds the port now: the first attempt looks
        // through every process, the attempts after it ask that program's descriptor.
        static std::string held;
        held = port.Path();
        std::vector<double> first, again;
        for (int round = 0; round < Rounds; ++round) {
            const IdleProcesses holder(1, [] { open(held.c_str(), O_RDONLY | O_NOCTTY); });
            while (FindDeviceHolders("/proc", device).holders.empty())
                usleep(1000);
            first.push_back(TimeMs([] { SerialOpen(); }));
            for (int attempt = 0; attempt < 20; ++attempt)
                again.push_back(TimeMs([] { SerialOpen(); }));
        }
        state.counters["first_refusal_ms"] = Median(first);
        state.counters["repeated_ms"] = Median(again);
        state.counters["repeated_max_ms"] = *std::max_element(again.begin(), again.end());
    }
    state.counters["processes"] = table.processes;
    state.counters["descriptors"] = table.descriptors;
}

// One process of many threads beside the look, until the end of the benchmark: each thread with
// a table of descriptors of its own (unshare(CLONE_FILES)) that holds `descriptors` of them, or
// all of its threads sharing the process's table, which holds that many.
class ThreadedProcess
{
  public:
    ThreadedProcess(int threads, bool ownTables, int descriptors)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            Run(threads, ownTables, descriptors, ready[1]);
        }
        close(ready[1]);
        int started = 0;
        if (pid_ > 0 && read(ready[0], &started, sizeof started) == sizeof started)
            started_ = started;
        close(ready[0]);
    }
    ~ThreadedProcess() { StopChild(pid_, SIGKILL, 5); }
    ThreadedProcess(const ThreadedProcess&) = delete;
    ThreadedProcess& operator=(const ThreadedProcess&) = delete;

    // The threads that were started and have their tables ready.
    int Started() const { return started_; }

  private:
    // In the child: never returns. The pipe `ready` gets the number of threads started.
    [[noreturn]] static void Run(int threads, bool ownTables, int descriptors, int ready)
    {
        static std::atomic<int> settled{0};
        static int perTable = 0;
        perTable = descriptors;
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        if (!ownTables) {
            // Descriptors 0 to descriptors - 1, the pipe among them, and nothing else.
            dup2(ready, 3);
            ready = 3;
            close_range(4, ~0U, 0);
            for (int fd = 3; fd >= 0 && fd + 1 < descriptors;)
                fd = open("/dev/null", O_RDONLY);
        }
        pthread_attr_t small;
        pthread_attr_init(&small);
        pthread_attr_setstacksize(&small, 64 * 1024);
        const auto own = [](void*) -> void* {
            if (unshare(CLONE_FILES) == 0) {
                close_range(0, ~0U, 0);
                for (int i = 0; i < perTable; ++i)
                    open("/dev/null", O_RDONLY);
            }
            settled.fetch_add(1);
            for (;;)
                pause();
        };
        const auto shared = [](void*) -> void* {
            settled.fetch_add(1);
            for (;;)
                pause();
        };
        int started = 0;
        for (pthread_t thread; started < threads; ++started) {
            if (pthread_create(&thread, &small, ownTables ? +own : +shared, nullptr) != 0)
                break;
        }
        for (int waited = 0; settled.load() < started && waited < 30000; ++waited)
            usleep(1000);
        if (settled.load() < started)
            started = settled.load();
        (void)!write(ready, &started, sizeof started);
        for (;;)
            pause();
    }

    pid_t pid_ = -1;
    int started_ = 0;
};

// Beside one process of 2000 threads, whose tables of descriptors are their own (20 each) or
// one that they share (1000 descriptors): the look for a free device's holders, median and
// longest of a few rounds, in milliseconds. Each look runs in a thread of its own, where kcmp is
// denied when `denyKcmp` is set.
void LookBesideThreads(benchmark::State& state, bool ownTables, bool denyKcmp)
{
    constexpr int Threads = 2000;
    constexpr int Rounds = 5;
    PortAlias port;
    CharacterDevice device;
    if (!CharacterDeviceAt(port.Path(), &device)) {
        state.SkipWithError("no device");
        return;
    }
    const ThreadedProcess process(Threads, ownTables, ownTables ? 20 : 1000);
    if (process.Started() != Threads) {
        state.SkipWithError("could not start the threads");
        return;
    }
    for (auto _ : state) {
        std::vector<double> looks;
        for (int round = 0; round < Rounds; ++round) {
            bool filtered = true;
            double ms = 0;
            std::thread([&] {
                if (denyKcmp && !DenyKcmpInThisThread()) {
                    filtered = false;
                    return;
                }
                ms = TimeMs([&] { benchmark::DoNotOptimize(FindDeviceHolders("/proc", device)); });
            }).join();
            if (!filtered) {
                state.SkipWithError("could not deny kcmp (seccomp)");
                return;
            }
            looks.push_back(ms);
        }
        state.SetIterationTime(Median(looks) / 1000);
        state.counters["look_ms"] = Median(looks);
        state.counters["longest_ms"] = *std::max_element(looks.begin(), looks.end());
    }
}

} // namespace

BENCHMARK_CAPTURE(LookBesideThreads, own_tables, true, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LookBesideThreads, shared_kcmp, false, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LookBesideThreads, shared_no_kcmp, false, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PortOpen)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DesktopLook)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
