// Sensor lines as the receiver prints them.
#include "reception/sensor_line.h"

std::string FormatSensorLine(int channel, int tenths, int humidity, int flags)
{
    // Each number and its comma are padded to the width of their slot, so a number too long for
    // its slot moves everything after it.
    std::string line = std::string(SensorPrefix) + ",";
    const auto put = [&line](int value, size_t width) {
        const size_t start = line.size();
        line += std::to_string(value);
        line += ',';
        if (line.size() - start < width)
            line.append(width - (line.size() - start), ' ');
    };
    put(channel, TemperatureOffset - ChannelOffset);
    put(tenths, HumidityOffset - TemperatureOffset);
    put(humidity, FlagsOffset - HumidityOffset);
    line += std::to_string(flags);
    line += LineEnd;
    return line;
}

std::string FormatTransmission(int channel, int tenths, int humidity, int flags, int repeats)
{
    const std::string line = FormatSensorLine(channel, tenths, humidity, flags);
    std::string bytes;
    for (int i = 0; i < repeats; ++i)
        bytes += line;
    return bytes;
}
