// The poll of the open port: the real SerialRead at the bottom of the road of a byte.
#include "reception/reception.h"
#include "serial/chosen_port.h"
#include "serial/serial.h"

#include <cstdio>

PollResult PollLines(const std::function<void(const LineDisplay&)>& show, TimeSource now)
{
    const bool goneBefore = ChosenPortState() == ChosenState::Gone;
    ReopenGonePort();
    const LineKept kept = KeepChosenLine(ClockPeriodMs);
    // A line begun under another program's settings is not the receiver's.
    if (kept == LineKept::PutRight || kept == LineKept::Shared || kept == LineKept::TakenBack)
        LineAssembly.Reset();

    const auto readByte = [](char* byte) {
        const int32_t result = SerialRead(PortHandle, ScratchText, 1);
        *byte = ScratchText[0];
        return result;
    };
    PollResult result = ReceiveLines(readByte, show, now, std::chrono::milliseconds(PollBudgetMs));
    if (kept == LineKept::Shared)
        result.port = PortChange::InUse;
    else if (kept == LineKept::TakenBack)
        result.port = PortChange::Back;
    // Whatever comes from the device after it returns starts a new line.
    if (result.end == PollEnd::Failed && NotePortGone())
        LineAssembly.Reset();

    // Judged by the state at both ends of the poll: a port that came back and went again within
    // one poll changes nothing on the screen.
    const bool gone = ChosenPortState() == ChosenState::Gone;
    if (gone != goneBefore)
        result.port = gone ? PortChange::Gone : PortChange::Back;
    return result;
}

bool DropStaleInput(std::chrono::steady_clock::time_point now)
{
    if (!TickCameLate(now, LastTickTime))
        return false;
    SerialDropInput();
    LineAssembly.Reset();
    return true;
}

void PortStatusText(char* out, size_t size, PortChange change, const char* entry,
                    const char* suffix)
{
    switch (change) {
    case PortChange::Gone:
        std::snprintf(out, size, "%s", NoPortText);
        break;
    case PortChange::InUse:
        std::snprintf(out, size, "%s", InUsePortText);
        break;
    case PortChange::Back:
        std::snprintf(out, size, "%s%s", entry, suffix);
        break;
    case PortChange::None:
        std::snprintf(out, size, "%s", "");
        break;
    }
}
