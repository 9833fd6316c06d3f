// Holders that PID/fd does not show: a thread with a table of descriptors of its own, and the
// threads of a process whose main thread has ended. Real programs hold a pseudo-terminal here,
// and the look must find each once, read a table that threads share once, and refuse the open.
//
// This program is linked with openat() wrapped (-Wl,--wrap=openat), so that a test sees which
// tables the look reads: PID/fd, and PID/task/TID/fd for a thread's; and with syscall() wrapped
// (-Wl,--wrap=syscall), so that it sees which threads the look asks kcmp about.
#include "serial/device_holders.h"
#include "serial/serial.h"
#include "tests/kcmp_denied.h"
#include "tests/serial/openat_seam.h"
#include "tests/serial/other_program.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <linux/kcmp.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Tables the look opened, as "PID" or "PID/task/TID", while `watching` is set.
bool watching = false;
std::vector<std::string> tablesRead;

// The table in a path "PID/fd" or "PID/task/TID/fd", or "".
std::string Table(const char* path)
{
    const size_t length = std::strlen(path);
    if (length < 4 || std::strcmp(path + length - 3, "/fd") != 0 || *path < '1' || *path > '9') {
        return "";
    }
    return std::string(path, length - 3);
}

} // namespace

// The threads that kcmp was asked about (its first argument), in this thread, since the last
// clear.
thread_local std::vector<pid_t> kcmpAsked;

extern "C" long __real_syscall(long number, ...);

// Every call takes six arguments here, as the kernel does; a call that passed fewer leaves the
// rest unread.
extern "C" long __wrap_syscall(long number, ...)
{
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long& argument : a) {
        argument = va_arg(arguments, long);
    }
    va_end(arguments);
    if (number == SYS_kcmp) {
        kcmpAsked.push_back(static_cast<pid_t>(a[0]));
    }
    return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace
{

const bool hooked = (onOpenat = [](const char* path) {
    if (watching) {
        if (const std::string table = Table(path); !table.empty()) {
            tablesRead.push_back(table);
        }
    }
}, true);

} // namespace

namespace
{

// The tables of process `pid` that `look` read.
template <class Look> std::vector<std::string> TablesRead(pid_t pid, Look&& look)
{
    tablesRead.clear();
    watching = true;
    std::forward<Look>(look)();
    watching = false;
    std::vector<std::string> of;
    const std::string process = std::to_string(pid);
    for (const std::string& table : tablesRead) {
        if (table == process || table.rfind(process + "/task/", 0) == 0) {
            of.push_back(table);
        }
    }
    return of;
}

// Whether the kernel tells this process which threads share a table; without it the look reads
// every thread's table, and the counts of tables read do not hold.
bool KernelComparesTables()
{
    return syscall(SYS_kcmp, getpid(), getpid(), KCMP_FILES, 0, 0) == 0;
}

// For a child: runs `body` in a thread of its own, which then waits to be killed, and returns
// what `body` returned ("" or why it failed) once it has. No descriptor passes the word, so that a
// thread that takes a table of its own keeps none of the ones it did not open.
std::string InThread(std::function<std::string()> body)
{
    struct Run {
        std::function<std::string()> body;
        std::promise<std::string> said;
    };
    auto* run = new Run{std::move(body), {}};
    std::future<std::string> said = run->said.get_future();
    // A small stack: a child runs a hundred and more of these threads, and a 32-bit process under
    // an emulator and AddressSanitizer has no room for as many stacks of the default 8 MiB.
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 256 * 1024);
    pthread_t thread;
    const int failed = pthread_create(
        &thread, &small,
        [](void* argument) -> void* {
            auto* started = static_cast<Run*>(argument);
            started->said.set_value(started->body());
            for (;;) {
                pause();
            }
        },
        run);
    pthread_attr_destroy(&small);
    if (failed != 0) {
        errno = failed;
        return Why("pthread_create");
    }
    return said.get();
}

// For a child's thread: a table of descriptors of its own, and none of the process's in it, so
// that the pipe by which the child says it is ready closes in the test's eyes.
std::string OwnTable()
{
    return unshare(CLONE_FILES) != 0     ? Why("unshare")
           : close_range(3, ~0U, 0) != 0 ? Why("close_range")
                                         : "";
}

// For a child: opens `path` as a serial program does, or says why not.
std::string Open(const std::string& path, int flags = O_RDWR | O_NOCTTY)
{
    return open(path.c_str(), flags) >= 0 ? "" : Why("open");
}

// For a child's thread: opens `path` in a table of its own.
std::string OpenInOwnTable(const std::string& path, int flags = O_RDWR | O_NOCTTY)
{
    const std::string own = OwnTable();
    return own.empty() ? Open(path, flags) : own;
}

// For a child: a thread that reads `path` until killed.
std::string Reader(const std::string& path)
{
    return InThread([path] {
        const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
        if (fd < 0) {
            return Why("open");
        }
        std::thread([fd] {
            for (char byte; read(fd, &byte, 1) >= 0;) {
            }
        }).detach();
        return std::string();
    });
}

std::string Idle()
{
    return InThread([] { return std::string(); });
}

// For a child: `count` threads with tables of their own, each shared by two threads that it
// starts; the last of those tables holds `path`, unless it is empty.
std::string SharedOwnTables(int count, const std::string& path)
{
    std::string said;
    for (int i = 0; i < count && said.empty(); ++i) {
        const bool holds = !path.empty() && i == count - 1;
        said = InThread([holds, path] {
            std::string inside = OwnTable();
            for (int j = 0; j < 2 && inside.empty(); ++j) {
                inside = Idle();
            }
            return inside.empty() && holds ? Open(path) : inside;
        });
    }
    return said;
}

// For a child: `count` threads with tables of their own, and `count` that share the main table.
std::string OwnAndSharedTables(int count)
{
    std::string said;
    for (int i = 0; i < count && said.empty(); ++i) {
        // The function's address, not a reference to it: an armhf (Thumb) function's address is
        // odd, which the undefined-behaviour check takes for a misaligned reference.
        said = InThread(&OwnTable);
        if (said.empty()) {
            said = Idle();
        }
    }
    return said;
}

// For a child: `count` threads that share the main table.
std::string IdleThreads(int count)
{
    std::string said;
    for (int i = 0; i < count && said.empty(); ++i) {
        said = Idle();
    }
    return said;
}

// For a child: ends the main thread alone, as pthread_exit() does, but without unwinding the
// test's frames that the child inherited.
void EndMainThread()
{
    syscall(SYS_exit, 0);
}

// What the child does once ready: end its main thread, or wait.
std::function<void()> Afterwards(bool mainThreadEnds)
{
    // The function's address, not the function: on armhf a Thumb function's address is odd,
    // and the undefined-behaviour check takes a reference bound to it for a misaligned one.
    return mainThreadEnds ? std::function<void()>(&EndMainThread) : std::function<void()>();
}

// Waits until the main thread of `pid` has ended while its other threads go on: the process
// then shows as a zombie.
bool MainThreadEnded(pid_t pid)
{
    for (int tries = 0; tries < 500; ++tries) {
        std::string stat;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
        const size_t end = stat.rfind(')');
        if (end != std::string::npos && stat.compare(end, 4, ") Z ") == 0) {
            return true;
        }
        usleep(2000);
    }
    return false;
}

// Another program that holds the pseudo-terminal at `path`, or not, through its threads. The
// table where the look finds it: the main thread's, a thread's own, or none.
enum class Found { Main, Thread, Nowhere };
struct Case {
    const char* what;
    std::function<std::string(const std::string&)> setUp;
    bool mainThreadEnds;
    Found found;
    // Tables of threads the look reads when the kernel tells which share one.
    size_t threadTables;
};

const Case cases[] = {
    {"a thread with a table of its own opens the port",
     [](const std::string& path) {
         const std::string idle = Idle();
         return !idle.empty() ? idle : InThread([path] { return OpenInOwnTable(path); });
     },
     false, Found::Thread, 1},
    {"the main thread ended; a thread reads the port",
     [](const std::string& path) { return Reader(path); }, true, Found::Thread, 1},
    {"the main thread ended; three threads share the table that holds the port",
     [](const std::string& path) {
         std::string said = Open(path);
         for (int i = 0; i < 3 && said.empty(); ++i) {
             said = Idle();
         }
         return said;
     },
     true, Found::Thread, 1},
    {"the main thread ended; three threads share a table without the port",
     [](const std::string&) {
         std::string said;
         for (int i = 0; i < 3 && said.empty(); ++i) {
             said = Idle();
         }
         return said;
     },
     true, Found::Nowhere, 1},
    {"the main thread holds the port; its threads share the table",
     [](const std::string& path) {
         std::string said = Reader(path);
         for (int i = 0; i < 3 && said.empty(); ++i) {
             said = Idle();
         }
         return said;
     },
     false, Found::Main, 0},
    {"threads that share a table without the port",
     [](const std::string&) {
         std::string said;
         for (int i = 0; i < 4 && said.empty(); ++i) {
             said = Idle();
         }
         return said;
     },
     false, Found::Nowhere, 0},
    {"two threads with tables of their own hold the port",
     [](const std::string& path) {
         std::string said;
         for (int i = 0; i < 2 && said.empty(); ++i) {
             said = InThread([path] { return OpenInOwnTable(path); });
         }
         return said;
     },
     false, Found::Thread, 1},
    {"eight threads with tables of their own, each shared by two threads, hold nothing",
     [](const std::string&) { return SharedOwnTables(8, ""); }, false, Found::Nowhere, 8},
    {"the last of eight threads' own tables, each shared by two threads, holds the port",
     [](const std::string& path) { return SharedOwnTables(8, path); }, false, Found::Thread, 8},
    {"a thread's own table only names the port (O_PATH)",
     [](const std::string& path) {
         return InThread([path] { return OpenInOwnTable(path, O_PATH); });
     },
     false, Found::Nowhere, 1},
};

TEST(ThreadHoldersTest, FindsEachProcessOnceInTheTableThatHoldsThePort)
{
    const bool compared = KernelComparesTables();
    if (!compared) {
        std::printf("kcmp is not available here: every thread's table is read\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        const std::string path = pty.Path();
        CharacterDevice device;
        ASSERT_TRUE(CharacterDeviceAt(path, &device));
        OtherProgram other([&] { return c.setUp(path); }, Afterwards(c.mainThreadEnds));
        ASSERT_EQ(other.Failure(), "");
        if (c.mainThreadEnds) {
            ASSERT_TRUE(MainThreadEnded(other.Pid()));
        }

        DeviceHolders found;
        const std::vector<std::string> tables =
            TablesRead(other.Pid(), [&] { found = FindDeviceHolders("/proc", device); });
        if (c.found == Found::Nowhere) {
            EXPECT_TRUE(found.holders.empty());
        } else {
            ASSERT_EQ(found.holders.size(), 1u);
            const DeviceHolder& holder = found.holders[0];
            EXPECT_EQ(holder.pid, other.Pid());
            EXPECT_FALSE(holder.program.empty());
            if (c.found == Found::Main) {
                EXPECT_EQ(holder.tid, 0);
            } else {
                EXPECT_NE(holder.tid, 0);
                EXPECT_NE(holder.tid, other.Pid());
            }
            EXPECT_TRUE(DescriptorHolds("/proc", holder, device));
            DeviceHolder mainTable = holder;
            mainTable.tid = 0;
            EXPECT_EQ(DescriptorHolds("/proc", mainTable, device), c.found == Found::Main);
        }
        // The main table first, then the tables of threads that do not share one read already.
        ASSERT_FALSE(tables.empty());
        EXPECT_EQ(tables[0], std::to_string(other.Pid()));
        if (compared) {
            EXPECT_EQ(tables.size() - 1, c.threadTables);
        }
    }
}

// The open is refused while such a program holds the port, each attempt after the first asks the
// descriptor found in the thread's table, not every process, and the port opens once it lets go.
TEST(ThreadHoldersTest, OpenIsRefusedWhileAThreadHoldsThePort)
{
    for (const Case& c : cases) {
        if (c.found != Found::Thread) {
            continue;
        }
        SCOPED_TRACE(c.what);
        PortRig rig("com1");
        PortName = "com1";
        {
            const std::string path = rig.pty.Path();
            OtherProgram other([&] { return c.setUp(path); }, Afterwards(c.mainThreadEnds));
            ASSERT_EQ(other.Failure(), "");
            if (c.mainThreadEnds) {
                ASSERT_TRUE(MainThreadEnded(other.Pid()));
            }
            int32_t opened = SerialOk;
            CaptureStdout([&] { opened = SerialOpen(); });
            EXPECT_EQ(opened, SerialFailed);
            EXPECT_EQ(PortHandle, NoSerialHandle);

            const std::vector<std::string> tables =
                TablesRead(other.Pid(), [&] { CaptureStdout([&] { opened = SerialOpen(); }); });
            EXPECT_EQ(opened, SerialFailed);
            EXPECT_TRUE(tables.empty()) << tables.size() << " tables read again";
        }
        int32_t opened = SerialFailed;
        CaptureStdout([&] { opened = SerialOpen(); });
        EXPECT_EQ(opened, SerialOk);
        SerialClose();
        PortName = nullptr;
    }
}

// The threads of process `pid` now.
std::vector<pid_t> ThreadsOf(pid_t pid)
{
    std::vector<pid_t> threads;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/task", failed)) {
        threads.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
    }
    return threads;
}

// Beside a process of many threads with tables of their own, each thread's table is placed among
// the tables read before with a few comparisons, not one for each of them, and each table is
// read once.
TEST(ThreadHoldersTest, EachThreadsTableIsPlacedWithAFewComparisons)
{
    if (!KernelComparesTables()) {
        GTEST_SKIP() << "kcmp is not available here";
    }
    constexpr int Count = 64;
    Pty pty;
    CharacterDevice device;
    ASSERT_TRUE(CharacterDeviceAt(pty.Path(), &device));
    OtherProgram other([] { return OwnAndSharedTables(Count); });
    ASSERT_EQ(other.Failure(), "");

    kcmpAsked.clear();
    const std::vector<std::string> tables = TablesRead(
        other.Pid(), [&] { EXPECT_TRUE(FindDeviceHolders("/proc", device).holders.empty()); });
    // The test's threads and the main one; a user-mode emulator runs one of its own beside them.
    const std::vector<pid_t> threads = ThreadsOf(other.Pid());
    ASSERT_GE(threads.size(), 2u * Count + 1);
    const auto asked = static_cast<size_t>(
        std::count_if(kcmpAsked.begin(), kcmpAsked.end(), [&](pid_t thread) {
            return std::find(threads.begin(), threads.end(), thread) != threads.end();
        }));
    EXPECT_EQ(tables.size(), 1u + Count);
    // A binary search among the Count + 1 tables for each thread but the main one.
    const size_t perThread = static_cast<size_t>(std::log2(Count + 1)) + 1;
    EXPECT_GE(asked, 2u * Count);
    EXPECT_LE(asked, (threads.size() - 1) * perThread);
}

// Runs `look` in a thread of its own in which kcmp is refused, as the seccomp filters of
// sandboxes and container runtimes commonly refuse it; the threads kcmp was asked about into
// *asked.
void WithKcmpRefused(const std::function<void()>& look, std::vector<pid_t>* asked)
{
    std::thread([&] {
        ASSERT_TRUE(DenyKcmpInThisThread()) << "seccomp: " << std::strerror(errno);
        const long compared = syscall(SYS_kcmp, getpid(), getpid(), KCMP_FILES, 0, 0);
        const int error = errno;
        ASSERT_EQ(compared, -1);
        ASSERT_EQ(error, EPERM);
        kcmpAsked.clear();
        look();
        *asked = kcmpAsked;
    }).join();
}

// Where kcmp is refused, the look asks it once and never again, reads a few of a process's
// threads' tables instead of every one, and still finds the holders in main tables and in the
// tables that threads keep after their main thread ended.
TEST(ThreadHoldersTest, WhereKcmpIsRefusedItIsAskedOnceAndAFewTablesAreRead)
{
    if (const int refused = KcmpFilterRefused()) {
        GTEST_SKIP() << "a seccomp filter cannot be set here (" << std::strerror(refused)
                     << "; a user-mode emulator refuses them), so kcmp cannot be refused";
    }
    Pty mainHeld;
    Pty threadHeld;
    const std::string mainPath = mainHeld.Path();
    const std::string threadPath = threadHeld.Path();
    // Beside them, a process of twelve threads sharing a table that holds neither port.
    OtherProgram many([] { return IdleThreads(12); });
    ASSERT_EQ(many.Failure(), "");
    OtherProgram mainHolder([&] {
        const std::string said = Open(mainPath);
        return said.empty() ? IdleThreads(3) : said;
    });
    ASSERT_EQ(mainHolder.Failure(), "");
    OtherProgram threadHolder([&] { return Reader(threadPath); }, EndMainThread);
    ASSERT_EQ(threadHolder.Failure(), "");
    ASSERT_TRUE(MainThreadEnded(threadHolder.Pid()));

    const struct {
        const char* what;
        const std::string& path;
        const OtherProgram& holder;
        bool inMainTable;
    } ports[] = {
        {"the main thread holds the port", mainPath, mainHolder, true},
        {"the main thread ended; a thread reads the port", threadPath, threadHolder, false},
    };
    for (const auto& port : ports) {
        SCOPED_TRACE(port.what);
        CharacterDevice device;
        ASSERT_TRUE(CharacterDeviceAt(port.path, &device));
        DeviceHolders found;
        std::vector<pid_t> asked;
        const std::vector<std::string> tables = TablesRead(many.Pid(), [&] {
            WithKcmpRefused([&] { found = FindDeviceHolders("/proc", device); }, &asked);
        });
        EXPECT_EQ(asked.size(), 1u) << "kcmp asked again after it was refused";
        // The main table and at most four threads' tables.
        EXPECT_GE(tables.size(), 1u);
        EXPECT_LE(tables.size(), 5u);
        ASSERT_EQ(found.holders.size(), 1u);
        EXPECT_EQ(found.holders[0].pid, port.holder.Pid());
        if (port.inMainTable) {
            EXPECT_EQ(found.holders[0].tid, 0);
        } else {
            EXPECT_NE(found.holders[0].tid, 0);
        }
        EXPECT_TRUE(DescriptorHolds("/proc", found.holders[0], device));
    }
}

} // namespace
