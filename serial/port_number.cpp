// The number that a port name stands for: 1 to 99 for "com1" to "com99", written exactly so.
#include "serial/port_number.h"

#include <cstring>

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
    // For "com42" this is 4 * 10 + 2 = 42.
    return (digits[0] - '0') * 10 + (digits[1] - '0');
}
