// The per-line work of a poll, without any window: what one received line puts on the screen.
#include "reception/reception.h"

#include <cstring>

LineDisplay TakeLine(int32_t length, TimeSource now)
{
    LineDisplay display;
    const size_t textLength = static_cast<size_t>(length);
    // The raw line field shows the line as it came, before its commas become field ends.
    std::memcpy(display.rawText, RecordText, textLength + 1);
    SplitRecord(RecordText, sizeof RecordText);
    display.sensorLine = IsSensorLine(RecordText);
    if (!display.sensorLine) {
        display.reading = Reading{0, 0, 0, 0};
        display.channelText[0] = display.temperatureText[0] = '\0';
        display.humidityText[0] = display.timeText[0] = '\0';
        display.shown = false;
        return display;
    }

    const Reading reading = DecodeReading(RecordText, textLength);
    display.reading = reading;
    ReadingChannel = reading.channel;
    ReadingTemperature = reading.temperature;
    ReadingHumidity = reading.humidity;
    ReadingFlags = reading.flags;

    FormatChannel(display.channelText, sizeof display.channelText, reading.channel);
    FormatTemperature(display.temperatureText, sizeof display.temperatureText, reading.temperature);
    FormatHumidity(display.humidityText, sizeof display.humidityText, reading.humidity);
    // The line has been read, so its buffer takes the time of the reading.
    const TimeOfDay time = now();
    FormatClock(RecordText, sizeof RecordText, time.hour, time.minute, time.second);
    std::memcpy(display.timeText, RecordText, sizeof display.timeText - 1);
    display.timeText[sizeof display.timeText - 1] = '\0';

    display.shown = FilterReading(reading, LastTemperature, RepeatCount);
    return display;
}
