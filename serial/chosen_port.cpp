// The port the user chose last: picking it from the port list, and opening it again when its
// device comes back.
#include "serial/chosen_port.h"

#include "serial/serial.h"

#include <cstdio>

char PortEntry[PortEntryCapacity] = {};
bool PortGone = false;

namespace
{

// Whether the user's last pick opened its port. Only such a port is brought back after its
// device went away: from a failed pick on, nothing may open the port again behind the "No port"
// that the window is about to show.
bool pickOpened = false;

} // namespace

void ChoosePort(const char* entry)
{
    std::snprintf(PortEntry, sizeof PortEntry, "%s", entry);
    PortGone = false;
}

int32_t SelectPort(const char* entry, char* nameText, size_t size)
{
    if (PortHandle != NoSerialHandle)
        SerialClose();
    std::snprintf(nameText, size, "%s", entry);
    ChoosePort(nameText);
    PortName = nameText;

    const int32_t result = SerialOpen();
    pickOpened = result == SerialOk;
    SerialSay(result == SerialOk ? "SI %s\n" : "NO %s\n", PortName);
    return result;
}

void ReopenGonePort()
{
    // One open attempt per poll, nothing in between.
    if (!PortGone || !pickOpened)
        return;
    PortName = PortEntry;
    if (SerialOpen() == SerialOk)
        PortGone = false;
}

bool NotePortGone()
{
    if (!pickOpened || !SerialDeviceGone())
        return false;
    PortGone = true;
    return true;
}

LineKept KeepChosenLine(uint32_t lookAgainMs)
{
    const LineKept kept = SerialKeepLine(lookAgainMs);
    if (kept == LineKept::Shared)
        SerialSay("EN USO %s\n", PortEntry);
    else if (kept == LineKept::TakenBack)
        SerialSay("YES-- %s \n", PortEntry);
    return kept;
}
