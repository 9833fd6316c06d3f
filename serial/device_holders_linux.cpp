// Finding a device's holders through Linux's /proc: PID/fd holds one entry per open descriptor,
// a link that statx follows to the open file itself, whatever its path and mount namespace, and
// PID/fdinfo holds each descriptor's open flags.
#include "serial/device_holders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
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
// AT_NO_AUTOMOUNT keeps an automount point from being mounted.
bool LeadsTo(int folder, const char* entry, const CharacterDevice& device)
{
    struct statx info {
    };
    if (statx(folder, entry, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0 ||
        !S_ISCHR(info.stx_mode) ||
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

// The first descriptor in the open folder `fds` of process `pid` (its name `name` under
// `procFd`), other than `own`, that holds `device`; -1 when none does.
int HoldingDescriptor(DIR* fds, int procFd, const std::string& name, pid_t pid,
                      const CharacterDevice& device, const OwnDescriptor& own)
{
    const int folder = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
        const int number = DescriptorNumber(entry->d_name);
        if (number < 0 || (pid == own.pid && number == own.fd)) {
            continue;
        }
        if (LeadsTo(folder, entry->d_name, device) &&
            CanTransfer(procFd, name + "/fdinfo/" + entry->d_name)) {
            return number;
        }
    }
    return -1;
}

} // namespace

DeviceHolders FindDeviceHolders(const std::string& procRoot, const CharacterDevice& device,
                                OwnDescriptor own)
{
    DeviceHolders found;
    DIR* processes = opendir(procRoot.c_str());
    if (processes == nullptr) {
        return found;
    }
    const int procFd = dirfd(processes);
    while (const dirent* entry = readdir(processes)) {
        const pid_t pid = ProcessId(entry->d_name);
        if (pid == 0) {
            continue;
        }
        const std::string name = entry->d_name;
        const int fdFolder =
            openat(procFd, (name + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0) {
            // ENOENT: the process ended meanwhile, which hides nothing.
            if (errno == EACCES || errno == EPERM) {
                ++found.unseen;
            }
            continue;
        }
        DIR* fds = fdopendir(fdFolder);
        if (fds == nullptr) {
            close(fdFolder);
            continue;
        }
        const int fd = HoldingDescriptor(fds, procFd, name, pid, device, own);
        if (fd >= 0) {
            found.holders.push_back({pid, ProgramName(procFd, name), fd});
        }
        closedir(fds);
    }
    closedir(processes);
    std::sort(found.holders.begin(), found.holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return found;
}

bool DescriptorHolds(const std::string& procRoot, pid_t pid, int fd, const CharacterDevice& device)
{
    const std::string process = procRoot + "/" + std::to_string(pid);
    const std::string number = std::to_string(fd);
    return LeadsTo(AT_FDCWD, (process + "/fd/" + number).c_str(), device) &&
           CanTransfer(AT_FDCWD, process + "/fdinfo/" + number);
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
