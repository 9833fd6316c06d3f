// Child processes of the tests and benchmarks: the one bounded wait for a child's end, and the
// one way to stop a child, which asks first and kills when asking is not enough.
#pragma once

#include <chrono>
#include <csignal>
#include <cerrno>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>

// Waits up to `seconds` for the child `pid` to end, and reaps it. Returns its exit code, or 128
// plus the signal that ended it; -1 when it still runs at the deadline; -2 when `pid` is no
// child of this process (already reaped, say). `idle` runs between two looks, instead of a 10 ms
// sleep: a test that must keep reading the child's output passes it here.
inline int WaitChild(pid_t pid, double seconds, const std::function<void()>& idle = {})
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR)
            return -2;
        if (Clock::now() >= deadline)
            return -1;
        if (idle)
            idle();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Sends `signal` to the child `pid` and gives it `seconds` to end; kills it then (SIGKILL) and
// waits for it. Returns its status as WaitChild does (never -1).
inline int StopChild(pid_t pid, int signal, double seconds, const std::function<void()>& idle = {})
{
    if (pid <= 0)
        return -2;
    kill(pid, signal);
    const int status = WaitChild(pid, seconds, idle);
    if (status != -1)
        return status;
    kill(pid, SIGKILL);
    int killed = 0;
    while (waitpid(pid, &killed, 0) < 0 && errno == EINTR) {
    }
    return 128 + SIGKILL;
}
