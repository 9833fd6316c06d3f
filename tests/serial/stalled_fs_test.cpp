// Opening a port while another program has a file open on a file system that stopped answering,
// as a hung NFS or sshfs mount does: the look for holders asks that program's descriptors from
// what the kernel has cached and never waits for the file system.
#include "serial/serial.h"
#include "tests/serial/other_program.h"
#include "tests/serial/pty_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

#ifdef STALLING_FS_PATH

// The stalling file system (stalling_fs.cpp) mounted on a folder of the test's: its orders go to
// its standard input, its reports come from its standard output.
class StallingFileSystem
{
  public:
    StallingFileSystem() : mountPoint_(dir_.Path() + "/mnt")
    {
        mkdir(mountPoint_.c_str(), 0700);
        int orders[2];
        int reports[2];
        EXPECT_EQ(pipe2(orders, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(reports, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(orders[0], STDIN_FILENO);
            dup2(reports[1], STDOUT_FILENO);
            execl(STALLING_FS_PATH, "stalling_fs", mountPoint_.c_str(), nullptr);
            _exit(127);
        }
        close(orders[0]);
        close(reports[1]);
        orders_ = orders[1];
        reports_ = reports[0];
    }
    ~StallingFileSystem()
    {
        Release();
        close(orders_);
        kill(pid_, SIGTERM);
        // It unmounts on SIGTERM; one that does not end is killed, and its mount detached.
        bool ended = false;
        for (int tries = 0; tries < 100 && !ended; ++tries) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) {
                usleep(50 * 1000);
            }
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (umount2(mountPoint_.c_str(), MNT_DETACH) != 0 && errno == EPERM) {
            // An ordinary user's mount: fusermount3 may take it down, the test may not.
            const pid_t helper = fork();
            if (helper == 0) {
                execlp("fusermount3", "fusermount3", "-u", "-z", "--", mountPoint_.c_str(),
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            if (helper > 0) {
                waitpid(helper, nullptr, 0);
            }
        }
        close(reports_);
    }
    StallingFileSystem(const StallingFileSystem&) = delete;
    StallingFileSystem& operator=(const StallingFileSystem&) = delete;

    std::string File() const { return mountPoint_ + "/f"; }
    void Stall() const { Order('s'); }
    void Release() const { Order('r'); }

    // Its next report, or "" when none came within `seconds`.
    std::string Report(double seconds)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (const size_t end = pending_.find('\n'); end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watch = {reports_, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) {
                return "";
            }
            char chunk[256];
            const ssize_t got = read(reports_, chunk, sizeof chunk);
            if (got <= 0) {
                return "";
            }
            pending_.append(chunk, static_cast<size_t>(got));
        }
    }

  private:
    void Order(char order) const { (void)!write(orders_, &order, 1); }

    TempDir dir_;
    std::string mountPoint_;
    pid_t pid_ = -1;
    int orders_ = -1;
    int reports_ = -1;
    std::string pending_;
};

// Ends the stall after a while if the test has not by then, so that a look that waits for the
// file system fails the test instead of holding it up for the stall's whole minute.
class ReleaseLater
{
  public:
    ReleaseLater(StallingFileSystem& fileSystem, std::chrono::seconds after)
        : thread_([this, &fileSystem, after] {
              std::unique_lock<std::mutex> lock(guard_);
              if (!woken_.wait_for(lock, after, [this] { return done_; })) {
                  fileSystem.Release();
              }
          })
    {
    }
    ~ReleaseLater()
    {
        {
            const std::lock_guard<std::mutex> lock(guard_);
            done_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }
    ReleaseLater(const ReleaseLater&) = delete;
    ReleaseLater& operator=(const ReleaseLater&) = delete;

  private:
    std::mutex guard_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread thread_;
};

#endif

TEST(StalledFileSystemTest, PickingAFreePortDoesNotWaitForIt)
{
#ifndef STALLING_FS_PATH
    FAIL() << "the stalling file system was not built: libfuse3-dev was missing when the tests "
              "were configured (make test installs it)";
#else
    ASSERT_EQ(access("/dev/fuse", F_OK), 0)
        << "/dev/fuse is missing: this system cannot mount the FUSE file system that this test "
           "needs (load the fuse module)";
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        // libfuse and fusermount3 both open it as the user; Debian's udev rule opens it to all.
        GTEST_SKIP() << "/dev/fuse is not open to this user (" << std::strerror(errno)
                     << "), so only root can mount a FUSE file system here";
    }
    StallingFileSystem fileSystem;
    ASSERT_EQ(fileSystem.Report(10), "ready") << "the FUSE file system could not be mounted";

    // A program of the same user with a file open on it, as `sleep < mnt/f` has.
    const std::string file = fileSystem.File();
    OtherProgram holder(
        [&] { return open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? "" : Why("open"); });
    ASSERT_EQ(holder.Failure(), "");

    fileSystem.Stall();
    ASSERT_EQ(fileSystem.Report(10), "stalling") << "the file system did not take the order";
    // A program that asks for the file by its path now waits: the stall is on.
    OtherProgram prober([] { return ""; },
                        [&] {
                            struct stat info {
                            };
                            (void)stat(file.c_str(), &info);
                        });
    ASSERT_EQ(fileSystem.Report(10), "stalled") << "the stall never began";

    constexpr auto patience = std::chrono::seconds(5);
    const ReleaseLater release(fileSystem, patience);
    PortRig rig;
    PortName = "com3";
    int32_t opened = SerialFailed;
    const auto start = std::chrono::steady_clock::now();
    CaptureStdout([&] { opened = SerialOpen(); });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    EXPECT_EQ(opened, SerialOk);
    EXPECT_EQ(fileSystem.Report(0.2), "") << "the look asked the stalled file system";
    EXPECT_LT(took.count(), std::chrono::milliseconds(patience).count())
        << "the open waited for the stalled file system (ms)";
    fileSystem.Release();
    SerialClose();
    PortName = nullptr;
#endif
}

} // namespace
