// Which device a port list entry names on POSIX systems: its alias, or the built-in port.
#include "serial/port_alias.h"
#include "serial/port_number.h"
#include "serial/serial.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
