// The timer handler: paces the polling of the port and the date and clock refresh, and moves
// what each polled line puts on the screen, and the port's coming and going, into the controls.
#include "app/main_frame.h"
#include "reception/reception.h"
#include "serial/chosen_port.h"

#include <wx/datetime.h>
#include <wx/intl.h>
#include <wx/strconv.h>

namespace
{

TimeOfDay LocalTimeOfDay()
{
    const wxDateTime::Tm now = wxDateTime::Now().GetTm(wxDateTime::Local);
    return TimeOfDay{now.hour, now.min, now.sec};
}

} // namespace

void wxclimaR7Frame::OnPollTimer(wxTimerEvent&)
{
    const TickWork work = PaceTick(ClockCountdown, PollCountdown, PortOpen == 1);
    DropStaleInput(std::chrono::steady_clock::now());

    // The poll goes first, so that the lines it decodes count in the repeat filter's period
    // before the refresh below starts a new one.
    if (work.poll) {
        const PollResult polled =
            PollLines([this](const LineDisplay& line) { ShowLine(line); }, LocalTimeOfDay);
        if (polled.port != PortChange::None) {
            const wxScopedCharBuffer suffix = wxGetTranslation(OpenPortSuffix).utf8_str();
            PortStatusText(RecordText, sizeof RecordText, polled.port, PortEntry, suffix.data());
            PortStatusField->SetValue(wxString(RecordText, wxConvUTF8));
        }
    }

    if (work.clock) {
        RepeatCount = 0;
        const wxDateTime::Tm now = wxDateTime::Now().GetTm(wxDateTime::Local);
        FormatDate(RecordText, sizeof RecordText, now.mday, now.mon + 1, now.year);
        DateField->SetValue(wxString(RecordText, wxConvUTF8));
        FormatClock(RecordText, sizeof RecordText, now.hour, now.min, now.sec);
        ClockField->SetValue(wxString(RecordText, wxConvUTF8));
    }
}

void wxclimaR7Frame::ShowLine(const LineDisplay& line)
{
    // Strict conversion: a line that is not UTF-8 (bytes at a wrong speed) shows empty.
    RawLineField->SetValue(wxString(line.rawText, wxConvUTF8));
    if (line.sensorLine) {
        ReceivedLine = &line;
        ShowReading();
        ReceivedLine = nullptr;
    }
}
