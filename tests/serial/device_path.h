// The name mapping as the tests of every platform look at it.
#pragma once

#include "serial/serial.h"

#include <cstddef>
#include <string>

// The path SerialDevicePath gives for `name`, or "(none)".
inline std::string PathOf(const char* name, size_t size = 4096)
{
    std::string path(size, '\0');
    if (SerialDevicePath(name, path.data(), size) != SerialOk) {
        return "(none)";
    }
    return path.c_str();
}
