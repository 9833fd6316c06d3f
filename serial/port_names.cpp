// Which device a port list entry names on POSIX systems.
#include "serial/port_alias.h"
#include "serial/port_number.h"
#include "serial/serial.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool Absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

} // namespace

// Where the user links comN to the receiver's real device, which is usually a USB adapter
// (ttyUSB*, ttyACM*, /dev/serial/by-id/...) rather than a built-in ttyS port. A relative setting
// would depend on the working directory, so it is not used.
std::string SerialAliasFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); Absolute(config)) {
        return std::string(config) + "/sensor433/ports/";
    }
    if (const char* home = std::getenv("HOME"); Absolute(home)) {
        return std::string(home) + "/.config/sensor433/ports/";
    }
    return std::string();
}

AliasFolderTrust CheckAliasFolder(const std::string& folder)
{
    AliasFolderTrust result;
    // The nearest folder of the path that exists, as it resolves.
    std::string existing = folder;
    while (existing.size() > 1 && existing.back() == '/') {
        existing.pop_back();
    }
    char resolved[PATH_MAX];
    while (realpath(existing.c_str(), resolved) == nullptr) {
        const size_t slash = existing.find_last_of('/');
        if ((errno != ENOENT && errno != ENOTDIR) || slash == std::string::npos) {
            result.trusted = false;
            result.why = AliasFolderTrust::Unchecked;
            result.folder = existing;
            return result;
        }
        existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
    }
    // From the top down, so that the folder named is the first that gives the control away.
    const std::string path(resolved);
    for (size_t end = 1;; ++end) {
        end = std::min(path.find('/', end), path.size());
        const std::string at = path.substr(0, end);
        struct stat info {
        };
        if (stat(at.c_str(), &info) != 0) {
            result.why = AliasFolderTrust::Unchecked;
        } else if (info.st_uid != 0) {
            result.why = AliasFolderTrust::Owner;
            result.owner = info.st_uid;
        } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
                   !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0)) {
            result.why = AliasFolderTrust::OthersMayWrite;
        }
        if (result.why != AliasFolderTrust::Trusted) {
            result.trusted = false;
            result.folder = at;
            return result;
        }
        if (end >= path.size()) {
            return result;
        }
    }
}

std::string SerialBuiltInPath(int number)
{
    return "/dev/ttyS" + std::to_string(number - 1);
}

namespace
{

int32_t CopyPath(const std::string& from, char* path, size_t size)
{
    if (path == nullptr || from.size() >= size) {
        return SerialFailed;
    }
    std::memcpy(path, from.c_str(), from.size() + 1);
    return SerialOk;
}

} // namespace

int32_t SerialDevicePath(const char* name, char* path, size_t size)
{
    const int number = PortNumber(name);
    if (number == 0) {
        return SerialFailed;
    }
    const std::string directory = SerialAliasFolder();
    if (!directory.empty() && geteuid() == 0) {
        const AliasFolderTrust trust = CheckAliasFolder(directory);
        if (!trust.trusted) {
            // Refused rather than passed over: the name would open another device instead. The
            // folder's name is the user's text, so it is not printed; sensor433-ports shows it.
            const std::string why =
                trust.why == AliasFolderTrust::Owner
                    ? "it or a folder above it belongs to uid " + std::to_string(trust.owner)
                : trust.why == AliasFolderTrust::OthersMayWrite
                    ? std::string("others may write to it or to a folder above it")
                    : std::string("it cannot be looked at");
            SerialSay("%s: not followed: run as root, the program takes port links only from a "
                      "folder that root alone controls, and %s (sensor433-ports names it)\n",
                      name, why.c_str());
            return SerialFailed;
        }
    }
    if (!directory.empty()) {
        const std::string alias = directory + name;
        // lstat, so that an alias whose adapter is unplugged (a dangling link) still names the
        // receiver and fails to open, instead of falling through to a built-in port.
        struct stat info {
        };
        if (lstat(alias.c_str(), &info) == 0) {
            return CopyPath(alias, path, size);
        }
    }
    return CopyPath(SerialBuiltInPath(number), path, size);
}
