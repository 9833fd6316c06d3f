// The roots, the user, and what stands between the user and one device: permission, holders and
// locks.
#include "tools/ports/ports.h"

#include "serial/line_keeper.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <limits>
#include <pwd.h>
#include <sstream>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace
{

bool Contains(const std::vector<gid_t>& groups, gid_t group)
{
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Read and write permission for one class of the mode: owner (shift 6), group (3), others (0).
bool ReadWrite(mode_t mode, int shift)
{
    return ((mode >> shift) & 06) == 06;
}

} // namespace

SystemRoots RootsFromEnvironment()
{
    SystemRoots roots;
    const auto take = [](const char* name, std::string& root) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            root = value;
        }
    };
    take("SENSOR433_DEV_ROOT", roots.dev);
    take("SENSOR433_SYS_ROOT", roots.sys);
    take("SENSOR433_PROC_ROOT", roots.proc);
    if (const char* rules = std::getenv("SENSOR433_UDEV_RULES"); rules != nullptr && *rules) {
        roots.udevRules.clear();
        std::istringstream folders(rules);
        for (std::string folder; std::getline(folders, folder, ':');) {
            if (!folder.empty()) {
                roots.udevRules.push_back(folder);
            }
        }
    }
    return roots;
}

std::string UnderRoot(const SystemRoots& roots, const std::string& path)
{
    if (path == "/dev" || path.rfind("/dev/", 0) == 0) {
        return roots.dev + path.substr(4);
    }
    return path;
}

UserIdentity CurrentIdentity()
{
    UserIdentity user;
    user.uid = geteuid();
    user.groups.push_back(getegid());
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<size_t>(count));
        const int got = getgroups(count, more.data());
        more.resize(got > 0 ? static_cast<size_t>(got) : 0);
        user.groups.insert(user.groups.end(), more.begin(), more.end());
    }
    if (const passwd* account = getpwuid(user.uid)) {
        user.name = account->pw_name;
        int size = 64;
        std::vector<gid_t> groups(static_cast<size_t>(size));
        if (getgrouplist(account->pw_name, account->pw_gid, groups.data(), &size) < 0) {
            groups.resize(static_cast<size_t>(size));
            getgrouplist(account->pw_name, account->pw_gid, groups.data(), &size);
        }
        groups.resize(static_cast<size_t>(size));
        user.accountGroups = groups;
    }
    return user;
}

AccessCheck CheckAccess(const struct stat& device, const UserIdentity& user)
{
    AccessCheck check;
    check.group = device.st_gid;
    // The kernel looks at one class only: the owner's bits for the owner, the group's for a
    // member, the others' for everyone else.
    const int shift = user.uid == device.st_uid ? 6 : Contains(user.groups, device.st_gid) ? 3 : 0;
    if (user.uid == 0 || ReadWrite(device.st_mode, shift)) {
        check.access = Access::Allowed;
    } else if (shift == 0 && device.st_gid != 0 && ReadWrite(device.st_mode, 3)) {
        check.access =
            Contains(user.accountGroups, device.st_gid) ? Access::LogInAgain : Access::JoinGroup;
    } else {
        check.access = Access::Denied;
    }
    return check;
}

std::string GroupName(gid_t group)
{
    if (const struct group* entry = getgrgid(group)) {
        return entry->gr_name;
    }
    return std::to_string(group);
}

DeviceState InspectDevice(const SystemRoots& roots, const UserIdentity& user,
                          const std::string& path)
{
    DeviceState state;
    const std::string node = UnderRoot(roots, path);
    if (stat(node.c_str(), &state.node) != 0 || !S_ISCHR(state.node.st_mode)) {
        return state;
    }
    state.present = true;
    state.access = CheckAccess(state.node, user);
    CharacterDevice device;
    if (CharacterDeviceAt(node, &device)) {
        state.holders = FindDeviceHolders(roots.proc, device);
        state.holders.holders = WithoutLineKeepers(roots.proc, std::move(state.holders.holders));
    }
    state.lockers = LockingProcesses(roots.proc, state.node.st_dev, state.node.st_ino);
    return state;
}

ProcessStat ReadProcessStat(const std::string& folder)
{
    ProcessStat read;
    const std::string stat = SmallFileText(folder + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) {
        return read;
    }
    std::istringstream fields(stat.substr(name + 1));
    std::string state;
    long long parent = 0, group = 0, session = 0, terminal = 0;
    if (!(fields >> state >> parent >> group >> session >> terminal) || parent < 0) {
        return read;
    }
    read.parent = static_cast<pid_t>(parent);
    // The kernel's own encoding of a device number in 32 bits, printed as a signed int: the major
    // in bits 8 to 19, the minor in bits 0 to 7 and 20 to 31.
    const unsigned long long number = static_cast<uint32_t>(terminal);
    read.terminal =
        terminal == 0 ? 0 : makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
    return read;
}

std::vector<DeviceHolder> WithoutLineKeepers(const std::string& procRoot,
                                             std::vector<DeviceHolder> holders)
{
    const auto holds = [&holders](pid_t pid) {
        return std::any_of(holders.begin(), holders.end(),
                           [pid](const DeviceHolder& holder) { return holder.pid == pid; });
    };
    std::vector<DeviceHolder> others;
    for (const DeviceHolder& holder : holders) {
        if (holder.program == LineKeeperProcessName) {
            const pid_t parent =
                ReadProcessStat(procRoot + "/" + std::to_string(holder.pid)).parent;
            if (parent != 0 && parent != holder.pid && holds(parent)) {
                continue;
            }
        }
        others.push_back(holder);
    }
    return others;
}

std::vector<pid_t> ProcessIds(const std::string& procRoot)
{
    std::vector<pid_t> found;
    DIR* processes = opendir(procRoot.c_str());
    if (processes == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(processes)) {
        const std::string name = entry->d_name;
        // Process ids have at most 7 digits on Linux; a longer name is no process.
        if (name.empty() || name.size() > 9 || name[0] == '0' ||
            name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    closedir(processes);
    std::sort(found.begin(), found.end());
    return found;
}

bool RunBySystem(const std::string& folder)
{
    // "Uid:" then the real, effective, saved and file system user ids.
    std::istringstream status(SmallFileText(folder + "/status"));
    bool root = false;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string label;
        long real = -1, effective = -1;
        if (fields >> label && label == "Uid:") {
            root = fields >> real >> effective && real == 0 && effective == 0;
            break;
        }
    }
    if (!root) {
        return false;
    }
    char target[PATH_MAX];
    const ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (length < 0) {
        // Only root and the process's own user may read where its program lies.
        return errno == EACCES && geteuid() != 0;
    }
    const std::string program(target, static_cast<size_t>(length));
    for (const char* system :
         {"/usr/bin/", "/usr/sbin/", "/usr/lib/", "/usr/libexec/", "/bin/", "/sbin/", "/lib/"}) {
        if (program.rfind(system, 0) == 0 && program.find("/../") == std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<pid_t> SystemProcessesNamed(const std::string& procRoot, const std::string& program)
{
    std::vector<pid_t> found;
    for (const pid_t pid : ProcessIds(procRoot)) {
        const std::string folder = procRoot + "/" + std::to_string(pid);
        if (FirstLine(folder + "/comm") == program && RunBySystem(folder)) {
            found.push_back(pid);
        }
    }
    return found;
}

std::vector<pid_t> LockingProcesses(const std::string& procRoot, dev_t fileSystem, ino_t inode)
{
    // A line reads "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF": the file is given as the
    // file system's major and minor numbers in hex and the inode in decimal. A lock that a
    // process waits for reads "1: -> FLOCK ...".
    // The table has a line per lock, so it is read a line at a time, never whole; a line longer
    // than any the kernel writes is no lock and is passed over without being kept.
    std::vector<pid_t> found;
    std::ifstream locks(procRoot + "/locks");
    char line[256];
    for (;;) {
        locks.getline(line, sizeof line);
        if (locks.fail()) {
            if (locks.eof() || locks.bad()) {
                break;
            }
            locks.clear();
            locks.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            continue;
        }
        std::istringstream fields(line);
        std::string id, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> id >> kind) || kind == "->" || !(fields >> mode >> access >> pid >> file)) {
            continue;
        }
        unsigned major = 0, minor = 0;
        unsigned long long number = 0;
        char colon1 = 0, colon2 = 0;
        std::istringstream where(file);
        if (!(where >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> number) ||
            colon1 != ':' || colon2 != ':') {
            continue;
        }
        if (makedev(major, minor) == fileSystem && number == inode) {
            found.push_back(static_cast<pid_t>(pid));
        }
        if (locks.eof()) {
            break;
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}
