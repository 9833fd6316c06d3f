#include "serial/chosen_port.h"

#include "serial/serial.h"

#include <cstdio>

char PortEntry[PortEntryCapacity] = {};
bool PortGone = false;

void ChoosePort(const char* entry)
{
    std::snprintf(PortEntry, sizeof PortEntry, "%s", entry);
    PortGone = false;
}

void ReopenGonePort()
{
    // One open attempt per poll, nothing in between.
    if (!PortGone)
        return;
    PortName = PortEntry;
    if (SerialOpen() == SerialOk)
        PortGone = false;
}

bool NotePortGone()
{
    if (!SerialDeviceGone())
        return false;
    PortGone = true;
    return true;
}
