// The port list's entries, defined here alone: the window shows them, sensor433-ports says where
// each leads, and the benchmarks' baseline window and the tests offer and expect the same.
#pragma once

#include <cstddef>
#include <cstring>

// In the window's order. The first names no port; the others are the port names it offers (the
// names of serial/port_number.h). The window passes each through the translation lookup.
inline constexpr const char* PortListEntries[] = {"Select Serial", "com1", "com2",
                                                  "com3",          "com4", "com5"};
inline constexpr size_t PortListSize = sizeof PortListEntries / sizeof PortListEntries[0];

// Whether the window offers the port name `name`; the first entry, which names no port, is not one.
inline bool InPortList(const char* name)
{
    for (size_t i = 1; i < PortListSize; ++i) {
        if (std::strcmp(name, PortListEntries[i]) == 0) {
            return true;
        }
    }
    return false;
}
