// Finding a device's holders through Linux's /proc: PID/fd holds one entry per open descriptor,
// a link that statx follows to the open file itself, whatever its path and mount namespace, and
// PID/fdinfo holds each descriptor's open flags. PID/fd is the main thread's table of
// descriptors; a thread with a table of its own has it under PID/task/TID/fd.
#include "serial/device_holders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace
{

// A folder name made of digits only, as a process id; 0 for any other name.
pid_t ProcessId(const char* name)
{
    if (*name < '1' || *name > '9') {
        return 0;
    }
    char* end = nullptr;
    const long id = std::strtol(name, &end, 10);
    return *end == '\0' && id > 0 && id <= 0x7fffffff ? static_cast<pid_t>(id) : 0;
}

int DescriptorNumber(const char* name)
{
    char* end = nullptr;
    const long number = std::strtol(name, &end, 10);
    return *end == '\0' && end != name && number >= 0 && number <= 0x7fffffff
               ? static_cast<int>(number)
               : -1;
}

// Up to `size` - 1 bytes of the file `path` under the folder `folder`, NUL-terminated; false when
// it could not be read.
bool ReadSmallFile(int folder, const std::string& path, char* text, size_t size)
{
    const int fd = openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t got = read(fd, text, size - 1);
    close(fd);
    if (got < 0) {
        return false;
    }
    text[got] = '\0';
    return true;
}

std::string ProgramName(int procFd, const std::string& pid)
{
    char name[64];
    if (!ReadSmallFile(procFd, pid + "/comm", name, sizeof name)) {
        return std::string();
    }
    std::string program(name);
    while (!program.empty() && program.back() == '\n') {
        program.pop_back();
    }
    return program;
}

// Whether the entry `entry` under `folder` (a descriptor's link) leads to `device`. statx follows
// the link to the open file without resolving any path; AT_STATX_DONT_SYNC takes the attributes
// from the cache, so that a network or FUSE file system is never asked and never waited for, and
// AT_NO_AUTOMOUNT keeps an automount point from being mounted. When it is false, errno is EACCES
// or EPERM if the caller may not follow the entry at all.
bool LeadsTo(int folder, const char* entry, const CharacterDevice& device)
{
    struct statx info {
    };
    if (statx(folder, entry, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0) {
        return false;
    }
    errno = 0;
    if (!S_ISCHR(info.stx_mode) ||
        makedev(info.stx_rdev_major, info.stx_rdev_minor) != device.number) {
        return false;
    }
    return !device.perInstance ||
           makedev(info.stx_dev_major, info.stx_dev_minor) == device.instance;
}

// Whether the descriptor whose fdinfo is `fdinfo` under `folder` may read or write: anything but
// O_PATH. Its "flags:" line is octal. What cannot be read counts as able: refusing a port for a
// descriptor that just closed costs one attempt, sharing it with a reader costs its bytes.
bool CanTransfer(int folder, const std::string& fdinfo)
{
    char text[512];
    if (!ReadSmallFile(folder, fdinfo, text, sizeof text)) {
        return true;
    }
    const char* flags = std::strstr(text, "flags:");
    if (flags == nullptr) {
        return true;
    }
    const unsigned long bits = std::strtoul(flags + 6, nullptr, 8);
    return (bits & O_PATH) == 0;
}

// The names in an open folder, read with getdents64 straight into a buffer. fdopendir would first
// ask the folder's type and flags again, three calls for each table, which a look makes by the
// thousand.
class Names
{
  public:
    explicit Names(int folder) : folder_(folder) {}
    // The next name, or nullptr at the end or on an error.
    const char* Next()
    {
        if (at_ >= filled_) {
            const long got = syscall(SYS_getdents64, folder_, buffer_, sizeof buffer_);
            if (got <= 0) {
                return nullptr;
            }
            filled_ = static_cast<size_t>(got);
            at_ = 0;
        }
        // The kernel's records are laid out as dirent64.
        const auto* entry = reinterpret_cast<const dirent64*>(buffer_ + at_);
        if (entry->d_reclen == 0) {
            return nullptr;
        }
        at_ += entry->d_reclen;
        return entry->d_name;
    }

  private:
    int folder_;
    alignas(dirent64) char buffer_[8192];
    size_t filled_ = 0;
    size_t at_ = 0;
};

// A table of descriptors: "PID/fd" with "PID/fdinfo", or "PID/task/TID/fd" with its fdinfo.
// Its descriptors were found holding, or not holding; or the table could not be opened, or it
// lists descriptors that may not be followed (a process that the caller may not trace, as a
// sandbox's own can be), which the other tables of that process will not let us follow either.
enum class Table { Holds, Clear, Closed, Unfollowable };

// What one look goes by.
struct Look {
    int procFd;
    const CharacterDevice& device;
    const std::vector<OwnDescriptor>& own;
    // Whether kcmp may be asked whether two threads share a table: only where the process ids
    // under the proc folder are ours, and until the kernel first refuses (EPERM: a sandbox's or
    // a container's filter) or lacks it (ENOSYS). Once refused it is not asked again in the look:
    // a filter that refuses one call refuses the next thousands as well.
    bool compareTables;
};

// Where kcmp cannot tell which threads share a table, the tables of at most this many threads of
// a process besides its main thread are read: enough for a process whose main thread ended (its
// threads share one table) and for a few threads with tables of their own, and a bounded cost
// beside a process of thousands of threads that share one table of thousands of descriptors.
constexpr int UncomparedThreadTables = 4;

// Whether descriptor `number` of the main table of process `pid` is one of the look's own.
bool IsOwn(const Look& look, pid_t pid, int number)
{
    for (const OwnDescriptor& own : look.own) {
        if (own.pid == pid && own.fd == number) {
            return true;
        }
    }
    return false;
}

// Looks through the table under `folder` ("PID" or "PID/task/TID") of process `pid`, for a
// descriptor other than the look's own that holds the device; its number into *fd. Own
// descriptors are in their process's main table.
Table LookThrough(const Look& look, const std::string& folder, pid_t pid, bool processTable,
                  int* fd)
{
    const int fds =
        openat(look.procFd, (folder + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) {
        // ENOENT: the process or thread ended meanwhile, which hides nothing.
        return errno == EACCES || errno == EPERM ? Table::Closed : Table::Clear;
    }
    Names entries(fds);
    Table found = Table::Clear;
    while (const char* entry = entries.Next()) {
        const int number = DescriptorNumber(entry);
        if (number < 0 || (processTable && IsOwn(look, pid, number))) {
            continue;
        }
        if (!LeadsTo(fds, entry, look.device)) {
            if (errno == EACCES || errno == EPERM) {
                found = Table::Unfollowable;
                break;
            }
            continue;
        }
        if (CanTransfer(look.procFd, folder + "/fdinfo/" + entry)) {
            *fd = number;
            found = Table::Holds;
            break;
        }
    }
    close(fds);
    return found;
}

// What kcmp says of a thread's table beside the tables looked through already.
enum class Compared {
    Shared, // it is one of them
    New,    // it is none of them
    Ended,  // the thread ended: its table, unless another thread shares it, is gone with it
    Unknown // kcmp gave no answer: the table may be any of them, or none
};

// Whether thread `tid` shares its table with one of the threads `looked`, whose tables were
// looked through already, one thread for each table. Threads share their process's table unless
// one took its own (clone without CLONE_FILES, unshare(CLONE_FILES)), so this spares reading the
// same table once per thread. kcmp orders tables (by their address, hidden behind a key that is
// fixed until the next boot), so `looked` is kept in that order and a binary search asks it a few
// times per thread, however many tables there are; for a new table, *at is where it goes in
// `looked`. A thread that ended while it stood for a table in `looked` leaves it.
Compared SharesATable(Look* look, std::vector<pid_t>* looked, pid_t tid, size_t* at)
{
    size_t low = 0;
    size_t high = looked->size();
    while (look->compareTables && low < high) {
        const size_t middle = low + (high - low) / 2;
        const long order = syscall(SYS_kcmp, tid, (*looked)[middle], KCMP_FILES, 0, 0);
        if (order == 0) {
            return Compared::Shared;
        }
        if (order == 1) {
            high = middle;
        } else if (order == 2) {
            low = middle + 1;
        } else if (order < 0 && errno == ESRCH) {
            if (syscall(SYS_kcmp, tid, tid, KCMP_FILES, 0, 0) != 0) {
                return Compared::Ended;
            }
            looked->erase(looked->begin() + static_cast<std::ptrdiff_t>(middle));
            --high;
        } else {
            // EPERM (kcmp wants ptrace's rights, and sandboxes and containers forbid it),
            // ENOSYS, or an answer without an order.
            look->compareTables = false;
        }
    }
    *at = low;
    return look->compareTables ? Compared::New : Compared::Unknown;
}

// Looks through the tables of the threads of process `pid` (its folder `name`) other than the
// main thread's, which was looked through already and gave `main`; the table and thread found
// into *fd and *tid. A main thread that ended has no table left, and its threads hold all the
// process's descriptors.
Table LookThroughThreads(Look* look, const std::string& name, pid_t pid, Table main, int* fd,
                         pid_t* tid)
{
    // Most processes have one thread. The kernel counts a process's threads in the link count of
    // its task folder (2 and one per thread), so that one statx spares reading the folder. A
    // count below 3 says nothing (a folder that is not proc's): the folder is read then.
    struct statx count {
    };
    if (main == Table::Unfollowable ||
        statx(look->procFd, (name + "/task").c_str(), AT_STATX_DONT_SYNC | AT_SYMLINK_NOFOLLOW,
              STATX_NLINK, &count) != 0 ||
        count.stx_nlink == 3) {
        return main;
    }
    const int tasks =
        openat(look->procFd, (name + "/task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) {
        return main;
    }
    Names threads(tasks);
    Table found = main;
    // A main table that could not be opened is not compared with: kcmp would refuse for the
    // same want of rights, and that refusal says nothing of the kernel's rule for the look's
    // other processes. The first thread's table tells whether the others can be read.
    std::vector<pid_t> looked;
    if (main != Table::Closed) {
        looked.push_back(pid);
    }
    int uncompared = 0;
    while (const char* entry = threads.Next()) {
        const pid_t thread = ProcessId(entry);
        if (thread == 0 || thread == pid) {
            continue;
        }
        size_t at = 0;
        const Compared compared = SharesATable(look, &looked, thread, &at);
        if (compared == Compared::Shared || compared == Compared::Ended) {
            continue;
        }
        if (compared == Compared::Unknown && ++uncompared > UncomparedThreadTables) {
            break;
        }
        const Table table = LookThrough(*look, name + "/task/" + entry, pid, false, fd);
        if (table == Table::Holds) {
            *tid = thread;
            found = table;
            break;
        }
        if (table == Table::Closed || table == Table::Unfollowable) {
            // What keeps one thread's table closed keeps the others' closed too.
            found = table;
            break;
        }
        if (compared == Compared::New) {
            looked.insert(looked.begin() + static_cast<std::ptrdiff_t>(at), thread);
        }
    }
    close(tasks);
    return found;
}

} // namespace

DeviceHolders FindDeviceHolders(const std::string& procRoot, const CharacterDevice& device,
                                OwnDescriptor own)
{
    return FindDeviceHolders(procRoot, device, std::vector<OwnDescriptor>{own});
}

DeviceHolders FindDeviceHolders(const std::string& procRoot, const CharacterDevice& device,
                                const std::vector<OwnDescriptor>& own)
{
    DeviceHolders found;
    DIR* processes = opendir(procRoot.c_str());
    if (processes == nullptr) {
        return found;
    }
    Look look{dirfd(processes), device, own, false};
    // The process ids in a proc folder are the caller's own when its "self" is the caller.
    char self[16];
    const ssize_t length = readlinkat(look.procFd, "self", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        look.compareTables = ProcessId(self) == getpid();
    }
    while (const dirent* entry = readdir(processes)) {
        const pid_t pid = ProcessId(entry->d_name);
        if (pid == 0) {
            continue;
        }
        const std::string name = entry->d_name;
        int fd = -1;
        pid_t tid = 0;
        Table table = LookThrough(look, name, pid, true, &fd);
        if (table != Table::Holds) {
            table = LookThroughThreads(&look, name, pid, table, &fd, &tid);
        }
        if (table == Table::Holds) {
            found.holders.push_back({pid, ProgramName(look.procFd, name), fd, tid});
        } else if (table == Table::Closed) {
            ++found.unseen;
        }
    }
    closedir(processes);
    std::sort(found.holders.begin(), found.holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return found;
}

bool DescriptorHolds(const std::string& procRoot, const DeviceHolder& holder,
                     const CharacterDevice& device)
{
    std::string table = procRoot + "/" + std::to_string(holder.pid);
    if (holder.tid != 0 && holder.tid != holder.pid) {
        table += "/task/" + std::to_string(holder.tid);
    }
    const std::string number = std::to_string(holder.fd);
    return LeadsTo(AT_FDCWD, (table + "/fd/" + number).c_str(), device) &&
           CanTransfer(AT_FDCWD, table + "/fdinfo/" + number);
}

bool CharacterDeviceOf(int fd, CharacterDevice* device)
{
    struct stat info {
    };
    struct statfs fileSystem {
    };
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || fstatfs(fd, &fileSystem) != 0) {
        return false;
    }
    device->number = info.st_rdev;
    device->perInstance = fileSystem.f_type == DEVPTS_SUPER_MAGIC;
    device->instance = device->perInstance ? info.st_dev : 0;
    return true;
}

bool CharacterDeviceAt(const std::string& path, CharacterDevice* device)
{
    // O_PATH opens nothing, so no driver sees an open; stat and statfs then ask the same node.
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool found = CharacterDeviceOf(fd, device);
    close(fd);
    return found;
}
