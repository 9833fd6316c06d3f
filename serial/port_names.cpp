// Which device a port list entry names on POSIX systems.
#include "serial/serial.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace
{

// 1 ... 99 for "com1" ... "com99", 0 for anything else. The spelling is checked exactly because
// the name becomes part of a path.
int PortNumber(const char* name)
{
    if (name == nullptr || std::strncmp(name, "com", 3) != 0) {
        return 0;
    }
    const char* digits = name + 3;
    if (digits[0] < '1' || digits[0] > '9') {
        return 0;
    }
    if (digits[1] == '\0') {
        return digits[0] - '0';
    }
    if (digits[1] < '0' || digits[1] > '9' || digits[2] != '\0') {
        return 0;
    }
    return (digits[0] - '0') * 10 + (digits[1] - '0');
}

bool Absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

// Where the user links comN to the receiver's real device, which is usually a USB adapter
// (ttyUSB*, ttyACM*, /dev/serial/by-id/...) rather than a built-in ttyS port. A relative setting
// would depend on the working directory, so it is not used.
std::string AliasDirectory()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); Absolute(config)) {
        return std::string(config) + "/sensor433/ports/";
    }
    if (const char* home = std::getenv("HOME"); Absolute(home)) {
        return std::string(home) + "/.config/sensor433/ports/";
    }
    return std::string();
}

int32_t CopyPath(const std::string& from, char* path, size_t size)
{
    if (path == nullptr || from.size() >= size) {
        return -1;
    }
    std::memcpy(path, from.c_str(), from.size() + 1);
    return 0;
}

} // namespace

int32_t SerialDevicePath(const char* name, char* path, size_t size)
{
    const int number = PortNumber(name);
    if (number == 0) {
        return -1;
    }
    const std::string directory = AliasDirectory();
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
    return CopyPath("/dev/ttyS" + std::to_string(number - 1), path, size);
}
