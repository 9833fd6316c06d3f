// Shows a decoded sensor line in the window, once the repeat filter lets it through.
#include "app/main_frame.h"
#include "reception/reception.h"

#include <wx/strconv.h>

void wxclimaR7Frame::ShowReading()
{
    if (ReceivedLine == nullptr || !ReceivedLine->shown)
        return;
    ChannelLabel->SetLabel(wxString(ReceivedLine->channelText, wxConvUTF8));
    ReadingTimeField->SetValue(wxString(ReceivedLine->timeText, wxConvUTF8));
    TemperatureField->SetValue(wxString(ReceivedLine->temperatureText, wxConvUTF8));
    HumidityField->SetValue(wxString(ReceivedLine->humidityText, wxConvUTF8));
}
