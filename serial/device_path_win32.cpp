// Which device a port list entry names on Windows.
#include "serial/port_number.h"
#include "serial/serial.h"

#include <cstring>
#include <string>

int32_t SerialDevicePath(const char* name, char* path, size_t size)
{
    const int number = PortNumber(name);
    if (number == 0 || path == nullptr) {
        return SerialFailed;
    }
    // Always through the device namespace: a plain "COM10" would not open at all, and no entry
    // can then name a file, in the working folder or anywhere else.
    const std::string device = "\\\\.\\COM" + std::to_string(number);
    if (device.size() >= size) {
        return SerialFailed;
    }
    std::memcpy(path, device.c_str(), device.size() + 1);
    return SerialOk;
}
