// The port the user chose last: picking it from the port list, and opening it again when its
// device comes back.
#include "serial/chosen_port.h"

#include "serial/serial.h"

#include <cstdio>

char PortEntry[PortEntryCapacity] = {};

namespace
{

// Only a port that the last pick opened is brought back after its device went away: from a
// refused pick on, nothing may open the port again behind the "No port" that the window is about
// to show.
ChosenState chosen = ChosenState::None;

} // namespace

ChosenState ChosenPortState()
{
    return chosen;
}

void ResetChosenPort()
{
    PortEntry[0] = '\0';
    chosen = ChosenState::None;
}

void ChoosePort(const char* entry)
{
    std::snprintf(PortEntry, sizeof PortEntry, "%s", entry);
    if (chosen == ChosenState::Gone)
        chosen = ChosenState::Open;
}

int32_t SelectPort(const char* entry, char* nameText, size_t size)
{
    if (PortHandle != NoSerialHandle)
        SerialClose();
    std::snprintf(nameText, size, "%s", entry);
    ChoosePort(nameText);
    PortName = nameText;

    const int32_t result = SerialOpen();
    chosen = result == SerialOk ? ChosenState::Open : ChosenState::Refused;
    SerialSay(result == SerialOk ? "SI %s\n" : "NO %s\n", PortName);
    return result;
}

void ReopenGonePort()
{
    // One open attempt per poll, nothing in between.
    if (chosen != ChosenState::Gone)
        return;
    PortName = PortEntry;
    if (SerialOpen() == SerialOk)
        chosen = ChosenState::Open;
}

bool NotePortGone()
{
    if ((chosen != ChosenState::Open && chosen != ChosenState::Gone) || !SerialDeviceGone())
        return false;
    chosen = ChosenState::Gone;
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
