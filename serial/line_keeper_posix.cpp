// The keeper of the open line: starting and stopping it from the program, and its own work once
// started (line_keeper.h).
#include "serial/line_keeper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The byte with which the program says that it lets go of the line itself.
constexpr char Released = 'R';

// The keeper running for the program, if any.
pid_t keeperPid = 0;
int keeperSocket = -1;

bool IsProgram(const std::string& path)
{
    struct stat info {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// A duplicate of `fd` numbered above the keeper's fixed descriptors, so that each dup2 in the
// child has a source other than its target (dup2 onto itself would keep close-on-exec).
int HighCopy(int fd)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, KeeperSocketFd + 1);
}

// The line as found, as the program sends it first: whole, or false.
bool ReadFound(int fd, FoundLine* found)
{
    char bytes[sizeof(FoundLine)];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    std::memcpy(found, bytes, sizeof bytes);
    return true;
}

void Reap(pid_t pid)
{
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Waits up to `ms` for the end of the socket `fd`; false at the deadline.
bool WaitForEnd(int fd, int ms)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long spent =
            (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= ms) {
            return false;
        }
        pollfd watch = {fd, POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(ms - spent));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char byte = 0;
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
}

} // namespace

std::string LineKeeperProgram(const std::string& installedRelative)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return {};
    }
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.find_last_of('/') + 1);
    if (IsProgram(folder + LineKeeperFileName)) {
        return folder + LineKeeperFileName;
    }
    if (!installedRelative.empty() && IsProgram(folder + installedRelative)) {
        return folder + installedRelative;
    }
    return {};
}

bool StartLineKeeper(const std::string& program, int fd, const FoundLine& found)
{
    StopLineKeeper();
    int pair[2];
    if (program.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    const int line = HighCopy(fd);
    const int theirs = HighCopy(pair[1]);
    close(pair[1]);
    if (line < 0 || theirs < 0) {
        for (const int copy : {line, theirs, pair[0]}) {
            if (copy >= 0) {
                close(copy);
            }
        }
        return false;
    }

    // posix_spawn: the program's toolkit runs threads of its own, and after a fork only
    // async-signal-safe calls may run until the exec; the spawn does no more than that.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, line, KeeperLineFd);
    posix_spawn_file_actions_adddup2(&actions, theirs, KeeperSocketFd);
    // It prints nothing and reads nothing: a reader of the program's output (a pipe) must not
    // wait for the keeper too.
    for (const int standard : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, standard, "/dev/null",
                                         standard == 0 ? O_RDONLY : O_WRONLY, 0);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // A descriptor that some library opened without close-on-exec stays out of the keeper.
    posix_spawn_file_actions_addclosefrom_np(&actions, KeeperSocketFd + 1);
#endif
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);
    char name[sizeof LineKeeperFileName];
    std::copy(std::begin(LineKeeperFileName), std::end(LineKeeperFileName), name);
    // The program's id, as the keeper cannot ask for it: the program may be gone before the
    // keeper's first instruction, and its parent is then another process.
    std::string self = std::to_string(getpid());
    char* arguments[] = {name, self.data(), nullptr};
    char* environment[] = {nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(line);
    close(theirs);
    if (spawned != 0) {
        close(pair[0]);
        return false;
    }
    keeperPid = pid;
    keeperSocket = pair[0];
    // A socket pair's buffer takes this at once, whether or not the keeper reads yet.
    if (send(keeperSocket, &found, sizeof found, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof found)) {
        StopLineKeeper();
        return false;
    }
    return true;
}

void StopLineKeeper()
{
    if (keeperPid == 0) {
        return;
    }
    (void)send(keeperSocket, &Released, 1, MSG_NOSIGNAL);
    if (!WaitForEnd(keeperSocket, 1000)) {
        kill(keeperPid, SIGKILL);
    }
    Reap(keeperPid);
    close(keeperSocket);
    keeperPid = 0;
    keeperSocket = -1;
}

OwnDescriptor LineKeeperHold()
{
    return keeperPid == 0 ? OwnDescriptor{} : OwnDescriptor{keeperPid, KeeperLineFd};
}

KeeperEnd KeepLine(int line, int socket, pid_t program)
{
    // Opens of the line's node by other programs from now on, whoever makes them: the look does
    // not show an ordinary user's keeper root's programs.
    LineOpens others;
    others.Watch(line);
    FoundLine found;
    const bool known = ReadFound(socket, &found);
    char byte = 0;
    while (known) {
        const ssize_t n = read(socket, &byte, 1);
        if (n == 1 && byte == Released) {
            return KeeperEnd::Released;
        }
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
    }
    // The program's end of the socket closes as the kernel closes its descriptors, the line's
    // among them, perhaps after it; it is reparented only once all are closed. Until then the look
    // would take the program's own descriptor for another program's.
    for (int waited = 0; getppid() == program && waited < 5000; ++waited) {
        const timespec step = {0, 1000000};
        nanosleep(&step, nullptr);
    }
    if (!known) {
        return KeeperEnd::NothingKnown;
    }
    LastHolders none;
    return GiveBackIfAlone(line, found, others.Open(), &none) ? KeeperEnd::GivenBack
                                                               : KeeperEnd::LeftToHolder;
}
