// Which device a port list entry names on POSIX systems.
#include "serial/port_alias.h"
#include "serial/port_number.h"
#include "serial/serial.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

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
