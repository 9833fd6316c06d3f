// Readable text colours: WCAG 2 luminance and contrast, and the nearest shade of a colour that
// reaches enough contrast on a field.
#include "app/appearance.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{

double Linear(uint8_t channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct Hsl {
    double h, s, l; // h in turns (0 to 1), s and l from 0 to 1
};

Hsl ToHsl(Rgb c)
{
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    Hsl out{0, 0, (hi + lo) / 2};
    const double d = hi - lo;
    if (d == 0)
        return out;
    out.s = out.l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    if (hi == r)
        out.h = (g - b) / d + (g < b ? 6 : 0);
    else if (hi == g)
        out.h = (b - r) / d + 2;
    else
        out.h = (r - g) / d + 4;
    out.h /= 6;
    return out;
}

double HueChannel(double p, double q, double t)
{
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 1.0 / 6)
        return p + (q - p) * 6 * t;
    if (t < 1.0 / 2)
        return q;
    if (t < 2.0 / 3)
        return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

uint8_t Byte(double v)
{
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

Rgb ToRgb(Hsl c)
{
    if (c.s == 0)
        return {Byte(c.l), Byte(c.l), Byte(c.l)};
    const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const double p = 2 * c.l - q;
    return {Byte(HueChannel(p, q, c.h + 1.0 / 3)), Byte(HueChannel(p, q, c.h)),
            Byte(HueChannel(p, q, c.h - 1.0 / 3))};
}

// The shade of `text`'s hue and saturation nearest to it in lightness, going in `direction`
// (+1 lighter, -1 darker), that reaches MinimumTextContrast against `background`; none when even
// that side's end, white or black, does not. Lightness steps of 1/1000 are finer than the 8-bit
// channels, so the first shade that reaches it after rounding is the least change there is.
std::optional<Rgb> NearestReadableShade(Rgb text, Rgb background, int direction)
{
    Hsl shade = ToHsl(text);
    for (int step = static_cast<int>(std::lround(shade.l * 1000)); step >= 0 && step <= 1000;
         step += direction) {
        shade.l = step / 1000.0;
        const Rgb candidate = ToRgb(shade);
        if (ContrastRatio(candidate, background) >= MinimumTextContrast)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

double RelativeLuminance(Rgb colour)
{
    return 0.2126 * Linear(colour.r) + 0.7152 * Linear(colour.g) + 0.0722 * Linear(colour.b);
}

double ContrastRatio(Rgb a, Rgb b)
{
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb ReadableOn(Rgb text, Rgb background)
{
    if (ContrastRatio(text, background) >= MinimumTextContrast)
        return text;

    // Away from the background first: lighter on a darker field, darker on a lighter one. Only
    // a field near mid-grey can leave that side short, and then the other side may still reach.
    const bool lighterField = RelativeLuminance(background) > RelativeLuminance(text);
    if (const auto shade = NearestReadableShade(text, background, lighterField ? -1 : +1))
        return *shade;
    // Every background reaches the contrast against white or against black, the two ends of
    // the lightness scale, so when one side falls short the other side reaches it.
    return NearestReadableShade(text, background, lighterField ? +1 : -1).value_or(text);
}
