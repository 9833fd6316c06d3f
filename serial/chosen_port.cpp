#include "serial/chosen_port.h"

#include "serial/serial.h"

#include <cstdio>

char PortEntry[PortEntryCapacity] = {};
bool PortLost = false;

void ChoosePort(const char* entry)
{
    std::snprintf(PortEntry, sizeof PortEntry, "%s", entry);
    PortLost = false;
}

void ReopenLostPort()
{
    // One open attempt per poll, nothing in between.
    if (!PortLost)
        return;
    PortName = PortEntry;
    if (SerialOpen() == 0)
        PortLost = false;
}

bool MarkPortLostIfGone()
{
    if (!SerialDeviceGone())
        return false;
    PortLost = true;
    return true;
}
