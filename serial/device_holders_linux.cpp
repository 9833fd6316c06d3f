// Finding a device's holders through Linux's /proc: PID/fd holds one symbolic link per open
// descriptor, and stat through it reaches the object that the descriptor refers to.
#include "serial/device_holders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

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

std::string ProgramName(int procFd, const std::string& pid)
{
    const int fd = openat(procFd, (pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    char name[64];
    const ssize_t got = read(fd, name, sizeof name);
    close(fd);
    if (got <= 0) {
        return std::string();
    }
    std::string program(name, static_cast<size_t>(got));
    while (!program.empty() && program.back() == '\n') {
        program.pop_back();
    }
    return program;
}

// Whether each path that descriptors lead to is the device. Most descriptors of a desktop's
// processes lead to the same few files (/dev/null, terminals, logs), so one stat of each path
// serves them all.
using PathVerdicts = std::unordered_map<std::string, bool>;

bool IsDevice(const struct stat& info, dev_t device)
{
    return S_ISCHR(info.st_mode) && info.st_rdev == device;
}

// True when one of the descriptors in the open folder `fds` of process `pid`, other than `own`,
// refers to `device`.
bool HoldsDevice(DIR* fds, pid_t pid, dev_t device, const OwnDescriptor& own,
                 PathVerdicts& verdicts)
{
    const int folder = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
        const int number = DescriptorNumber(entry->d_name);
        if (number < 0 || (pid == own.pid && number == own.fd)) {
            continue;
        }
        // A socket or pipe reads as "socket:[1234]"; only a path can lead to a device.
        char target[PATH_MAX];
        const ssize_t length = readlinkat(folder, entry->d_name, target, sizeof target);
        if (length <= 0 || target[0] != '/' || static_cast<size_t>(length) >= sizeof target) {
            continue;
        }
        const std::string path(target, static_cast<size_t>(length));
        auto known = verdicts.find(path);
        if (known == verdicts.end()) {
            struct stat info {
            };
            // The path as this process sees it; where it sees none (a deleted file, another
            // mount namespace), the descriptor itself is asked, and the answer not kept.
            if (stat(path.c_str(), &info) != 0) {
                if (fstatat(folder, entry->d_name, &info, 0) == 0 && IsDevice(info, device)) {
                    return true;
                }
                continue;
            }
            known = verdicts.emplace(path, IsDevice(info, device)).first;
        }
        if (known->second) {
            return true;
        }
    }
    return false;
}

} // namespace

DeviceHolders FindDeviceHolders(const std::string& procRoot, dev_t device, OwnDescriptor own)
{
    DeviceHolders found;
    PathVerdicts verdicts;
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
        if (HoldsDevice(fds, pid, device, own, verdicts)) {
            found.holders.push_back({pid, ProgramName(procFd, name)});
        }
        closedir(fds);
    }
    closedir(processes);
    std::sort(found.holders.begin(), found.holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return found;
}

bool CharacterDeviceNumber(const std::string& path, dev_t* device)
{
    struct stat info {
    };
    if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    *device = info.st_rdev;
    return true;
}
