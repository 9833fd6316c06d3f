// The timer handler: paces the polling of the port and the date and clock refresh, and the poll
// step that turns the receiver's bytes into lines.
#include "app/main_frame.h"
#include "reception/reception.h"
#include "serial/serial.h"

#include <wx/datetime.h>
#include <wx/strconv.h>

void wxclimaR7Frame::OnPollTimer(wxTimerEvent&)
{
    const TickWork work = PaceTick(ClockCountdown, PollCountdown, PortOpen == 1);

    // The poll goes first, so that the lines it decodes count in the repeat filter's period
    // before the refresh below starts a new one.
    if (work.poll)
        PollPort();

    if (work.clock) {
        RepeatCount = 0;
        const wxDateTime::Tm now = wxDateTime::Now().GetTm(wxDateTime::Local);
        FormatDate(RecordText, sizeof RecordText, now.mday, now.mon + 1, now.year);
        DateField->SetValue(wxString(RecordText, wxConvUTF8));
        FormatClock(RecordText, sizeof RecordText, now.hour, now.min, now.sec);
        ClockField->SetValue(wxString(RecordText, wxConvUTF8));
    }
}

void wxclimaR7Frame::PollPort()
{
    // A receiver that was unplugged may be back, possibly under a new device node that the
    // port's alias now points to: one open attempt per poll, nothing in between.
    if (PortLost) {
        PortName = PortEntry;
        if (SerialOpen() == 0)
            PortLost = false;
    }

    const auto readByte = [](char* byte) {
        const int32_t result = SerialRead(PortHandle, ScratchText, 1);
        *byte = ScratchText[0];
        return result;
    };
    const auto onLine = [this](int32_t length) {
        RecordLength = length;
        // Strict conversion: a line that is not UTF-8 (bytes at a wrong speed) shows empty.
        RawLineField->SetValue(wxString(RecordText, wxConvUTF8));
        SplitRecord(RecordText, sizeof RecordText);
        if (IsSensorLine(RecordText))
            ShowReading();
    };
    const PollEnd end = ReceiveLines(LineAssembly, RecordText, sizeof RecordText, readByte, onLine,
                                     std::chrono::milliseconds(PollBudgetMs));
    if (end == PollEnd::Failed && SerialDeviceGone()) {
        PortLost = true;
        // Whatever comes from the device after it returns starts a new line.
        LineAssembly.Reset();
    }
}
