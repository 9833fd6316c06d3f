// The window's fixed layout: where each control sits, in pixels at 96 dpi and the desktop's
// normal text size. Plain numbers, one line a place: scripts/window-driver.sh reads them too.
#pragma once

// x, y, width, height. ToolkitSize leaves a size to the toolkit: a label fits its text, a field
// takes the toolkit's height for its font.
struct Place {
    int x;
    int y;
    int width;
    int height;
};
constexpr int ToolkitSize = -1;

constexpr Place WindowPlace{0, 0, 274, 352}; // the client area
// The layout was drawn for a standard field width of 100 pixels; GTK's own is narrower and would
// cut "humedad" and the time of reading, so fields without a size of their own get that width.
constexpr Place HumidityPlace{160, 192, 100, ToolkitSize};
constexpr Place TitlePlace{24, 8, ToolkitSize, ToolkitSize};
constexpr Place ClockPlace{152, 88, 98, 24};
constexpr Place DatePlace{16, 88, 128, 22};
constexpr Place ChannelPlace{32, 160, 80, 18};
constexpr Place TemperaturePlace{120, 152, 136, 24};
constexpr Place ReadingTimePlace{160, 224, 100, ToolkitSize};
constexpr Place PortStatusPlace{136, 272, 128, 22};
constexpr Place RawLinePlace{8, 312, 256, 22};
constexpr Place CreditsPlace{64, 120, ToolkitSize, ToolkitSize};
constexpr Place PortListPlace{8, 272, 123, 27};
