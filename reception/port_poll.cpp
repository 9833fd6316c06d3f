// The poll of the open port: the real SerialRead at the bottom of the road of a byte.
#include "reception/reception.h"
#include "serial/chosen_port.h"
#include "serial/serial.h"

PollResult PollLines(const std::function<void(const LineDisplay&)>& show, TimeSource now)
{
    ReopenGonePort();

    const auto readByte = [](char* byte) {
        const int32_t result = SerialRead(PortHandle, ScratchText, 1);
        *byte = ScratchText[0];
        return result;
    };
    const PollResult result =
        ReceiveLines(readByte, show, now, std::chrono::milliseconds(PollBudgetMs));
    // Whatever comes from the device after it returns starts a new line.
    if (result.end == PollEnd::Failed && NotePortGone())
        LineAssembly.Reset();
    return result;
}
