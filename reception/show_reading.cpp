// Shows a decoded sensor line in the window, once the repeat filter lets it through.
#include "app/main_frame.h"
#include "reception/reception.h"

#include <wx/datetime.h>
#include <wx/strconv.h>

void wxclimaR7Frame::ShowReading()
{
    const Reading reading = DecodeReading(RecordText, static_cast<size_t>(RecordLength));
    ReadingChannel = reading.channel;
    ReadingTemperature = reading.temperature;
    ReadingHumidity = reading.humidity;
    ReadingFlags = reading.flags;

    FormatChannel(ScratchText, sizeof ScratchText, reading.channel);
    const wxString channel(ScratchText, wxConvUTF8);
    FormatTemperature(ScratchText, sizeof ScratchText, reading.temperature);
    const wxString temperature(ScratchText, wxConvUTF8);
    FormatHumidity(ScratchText, sizeof ScratchText, reading.humidity);
    const wxString humidity(ScratchText, wxConvUTF8);

    // The line has been read, so its buffer takes the time of the reading.
    const wxDateTime::Tm now = wxDateTime::Now().GetTm(wxDateTime::Local);
    FormatClock(RecordText, sizeof RecordText, now.hour, now.min, now.sec);
    const wxString time(RecordText, wxConvUTF8);

    if (FilterReading(reading, LastTemperature, RepeatCount)) {
        ChannelLabel->SetLabel(channel);
        ReadingTimeField->SetValue(time);
        TemperatureField->SetValue(temperature);
        HumidityField->SetValue(humidity);
    }
}
