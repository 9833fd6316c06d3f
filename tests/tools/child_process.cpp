/*
 * Starts a program with its output in two pipes, and gives the tests timed ways to read that
 * output, await its exit or await a file it makes. The timed helpers fix one deadline on entry and
 * check it on each round, so retries do not stretch the wait. A Child keeps the process id until
 * the process is reaped, but the group id for good, so that descendants can still be killed after
 * the leader has ended. A pipe holds a limited amount: a program that writes much must have its
 * output read before Wait(), or it blocks and runs into the deadline.
 */
#include "child_process.h"
#include "tests/child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds)
{
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Never negative, because poll() takes a negative timeout as "wait for ever". Part of a
// millisecond is dropped: with 0.9 ms left, poll() only looks.
int MillisLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads what is there within the deadline. Returns false at end of file, hang-up or deadline.
bool ReadSome(int fd, Clock::time_point deadline, std::string& into)
{
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, MillisLeft(deadline));
    // True means "ask again", even with nothing added. The caller's deadline stands, so
    // interruptions cannot prolong the read.
    if (ready < 0 && errno == EINTR)
        return true;
    if (ready <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0)
        return false; // a pseudo-terminal whose other side closed reads as EIO
    into.append(buffer, static_cast<size_t>(got));
    return true;
}

} // namespace

// When the pipes or the fork fail, pid_ stays negative and Wait() returns -1 at once.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of other programs, which would otherwise hold a
    // pipe open and delay its end of file. The dup2() copies below do not inherit the flag, so the
    // child keeps its output.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return;

    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    for (const std::string& added : env) {
        // The "=" belongs to the name, so that "PATH=" does not match "PATHS=x". Each added entry
        // must therefore contain one.
        const std::string name = added.substr(0, added.find('=') + 1);
        for (std::string& existing : environment) {
            // Emptied here and skipped below, so the new value replaces the old. If `env` names a
            // variable twice, the last one wins.
            if (existing.compare(0, name.size(), name) == 0)
                existing.clear();
        }
        environment.push_back(added);
    }
    // These pointers lead into the strings of `environment`, which must not grow or change from
    // here until execve().
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        if (!entry.empty())
            envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // Its own process group, so a signal meant for it never reaches the test runner.
        setpgid(0, 0);
        // No search through PATH: argv[0] must be a path. On failure the child leaves by _exit(),
        // which does not flush output buffers copied from the test; the test sees status 127.
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // Set here too, so that the group exists before anyone signals it.
    if (pid_ > 0) {
        setpgid(pid_, pid_);
        group_ = pid_;
    }
    // The parent must drop its write ends, or its reads would never reach end of file.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

Child::~Child()
{
    KillGroup();
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

int Child::Wait(double seconds)
{
    if (pid_ <= 0)
        return -1;
    const int status = WaitChild(pid_, seconds);
    if (status < 0) {
        KillGroup();
        return -1;
    }
    // Once reaped, the id may be given to another process, so it is forgotten. Pid() and a second
    // Wait() then give -1.
    pid_ = -1;
    return status;
}

void Child::KillGroup()
{
    // A negative id addresses the whole group. This runs even after the leader was reaped, to
    // catch children it left behind.
    if (group_ > 0)
        kill(-group_, SIGKILL);
    if (pid_ > 0) {
        StopChild(pid_, SIGKILL, 10);
        pid_ = -1;
    }
}

// An empty line and no output at all both give "", and a cut-off line looks like a whole one.
std::string ReadLine(int fd, double seconds)
{
    const auto deadline = After(seconds);
    std::string text;
    // One byte at a time: what follows the line stays in the pipe for later reads.
    while (text.empty() || text.back() != '\n') {
        pollfd watch{fd, POLLIN, 0};
        if (poll(&watch, 1, MillisLeft(deadline)) <= 0)
            return text;
        char byte = 0;
        if (read(fd, &byte, 1) != 1)
            return text;
        text += byte;
    }
    text.pop_back();
    return text;
}

// A descendant that still holds the write end keeps the pipe open, so this then lasts until the
// deadline.
std::string ReadToEnd(int fd, double seconds)
{
    const auto deadline = After(seconds);
    std::string text;
    while (ReadSome(fd, deadline, text)) {
    }
    return text;
}

bool PathExists(const std::string& path)
{
    struct stat info {
    };
    return lstat(path.c_str(), &info) == 0;
}

bool WaitForPath(const std::string& path, double seconds)
{
    const auto deadline = After(seconds);
    // Looks before it checks the time, so even a wait of 0 seconds tests the path once.
    while (!PathExists(path)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string WaitForLine(const std::string& path, double seconds)
{
    const auto deadline = After(seconds);
    for (;;) {
        // A missing file reads as "" and is tried again. Waiting for the final line feed avoids
        // returning a half-written line.
        const std::string text = ReadFileText(path);
        if (!text.empty() && text.back() == '\n')
            return text;
        if (Clock::now() >= deadline)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string LinkTarget(const std::string& path)
{
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    // readlink() adds no terminating zero, so the length bounds the string.
    return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // Copies until end of file rather than by size, since files in /proc report a size of 0. A
    // file that cannot be opened gives "".
    text << file.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text, bool executable)
{
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the file becomes executable.
    std::ofstream(path, std::ios::binary) << text;
    if (executable)
        chmod(path.c_str(), 0755);
}

bool ProcessAlive(pid_t pid)
{
    const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) S ...": the state follows the name's closing parenthesis.
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

std::vector<pid_t> ProcessesMentioning(const std::string& text)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not numbers, such as "self", and this process, whose own
        // arguments may contain the text.
        if (*end != '\0' || pid <= 0 || pid == getpid())
            continue;
        // Arguments are separated by zero bytes here, so `text` must lie within one argument to be
        // found.
        const std::string commandLine =
            ReadFileText("/proc/" + std::string(entry->d_name) + "/cmdline");
        if (commandLine.find(text) != std::string::npos && ProcessAlive(static_cast<pid_t>(pid)))
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}
