#include "app/look.h"

#include <cmath>

double LayoutScale(double shownHeight, double designHeight)
{
    if (!(shownHeight > 0) || !(designHeight > 0))
        return 1.0;
    const double scale = shownHeight / designHeight;
    return scale > 1.0 ? scale : 1.0;
}

int Scaled(int designPixels, double scale)
{
    if (designPixels < 0)
        return designPixels;
    return static_cast<int>(std::lround(designPixels * scale));
}
