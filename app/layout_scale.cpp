// How much the layout grows with the desktop's text size, and a layout pixel at that scale.
// Plain arithmetic; the window applies it.
#include "app/appearance.h"

#include <cmath>

double LayoutScale(double shown, double design)
{
    if (!(shown > 0) || !(design > 0))
        return 1.0;
    const double scale = shown / design;
    return scale > 1.0 ? scale : 1.0;
}

int Scaled(int designPixels, double scale)
{
    if (designPixels < 0)
        return designPixels;
    return static_cast<int>(std::lround(designPixels * scale));
}
