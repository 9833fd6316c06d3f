// Where the port names' aliases are looked for, and what a name opens without one, on POSIX
// systems.
#include "serial/port_alias.h"

#include <cstdlib>
#include <string>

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
