// How the window adapts to the desktop: the factor by which its layout grows with the desktop's
// text size, and text colours kept readable on the field behind them. Plain functions, no
// window: the frame measures and applies, these decide.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Layout scale
// ---------------------------------------------------------------------------------------------

// The factor by which the desktop enlarges text compared with the 96 dpi the layout was drawn
// for, from two measures of text size in one unit: `shown` as the desktop renders text now and
// `design` as the layout assumed it (the resolution that fonts are rendered at, 96 dpi for the
// layout; or the pixel height of one of the layout's fonts, and that font's height at 96 dpi).
// The layout never shrinks below its drawn size, so smaller text gives 1; so does a measure that
// is not positive (nothing measured, or a resolution left unset).
double LayoutScale(double shown, double design);

// A position or length of the layout at scale `scale`, rounded to the nearest pixel. A negative
// value is the toolkit's "default" marker and comes back unchanged.
int Scaled(int designPixels, double scale);

// ---------------------------------------------------------------------------------------------
// Readable colours
// ---------------------------------------------------------------------------------------------

struct Rgb {
    uint8_t r, g, b;
};
constexpr bool operator==(Rgb a, Rgb b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
constexpr bool operator!=(Rgb a, Rgb b)
{
    return !(a == b);
}

// The least contrast for text that everyone should be able to read (WCAG 2 level AA, normal
// text), as the ratio below.
constexpr double MinimumTextContrast = 4.5;

// WCAG 2 relative luminance of an sRGB colour: 0 for black to 1 for white.
double RelativeLuminance(Rgb colour);

// WCAG 2 contrast ratio of two colours, from 1 (the same luminance) to 21 (black on white); the
// order of the two does not matter.
double ContrastRatio(Rgb a, Rgb b);

// `text` itself when it reaches MinimumTextContrast against `background`; otherwise the shade of
// the same hue and saturation (HSL) whose lightness is the nearest to that of `text` that
// reaches it, looked for first away from the background (lighter on a darker field, darker on a
// lighter one), then, for a field near mid-grey, towards it.
Rgb ReadableOn(Rgb text, Rgb background);
