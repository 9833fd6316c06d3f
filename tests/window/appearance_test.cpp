// The rules by which the window follows the desktop: its layout scale and its readable colours.
#include "app/appearance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace
{

TEST(LayoutScaleTest, GrowsWithTheDesktopsTextAndNeverShrinks)
{
    struct Case {
        double shown, design, scale;
    } const cases[] = {
        {96, 96, 1.0},   // resolutions: the layout's own 96 dpi
        {120, 96, 1.25}, // "Large Text", Xft.dpi 120, GDK_DPI_SCALE=1.25
        {144, 96, 1.5},  // 150 %
        {192, 96, 2.0},  // 200 %
        {72, 96, 1.0},   // smaller text keeps the layout as drawn
        {-1, 96, 1.0},   // no resolution set: GTK renders at 96 dpi
        {19, 19, 1.0},   // font heights in pixels
        {38, 19, 2.0},   // the same font at 192 dpi
        {0, 16, 1.0},    // nothing measured
        {16, 0, 1.0},    // no reference
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shown << " against " << c.design);
        EXPECT_DOUBLE_EQ(LayoutScale(c.shown, c.design), c.scale);
    }
}

TEST(LayoutScaleTest, ScalesLengthsToWholePixelsAndKeepsTheDefaultMarker)
{
    struct Case {
        int design;
        double scale;
        int pixels;
    } const cases[] = {
        {274, 1.0, 274},  {352, 1.0, 352}, {274, 1.25, 343}, // 342.5 rounds up
        {352, 1.25, 440}, {123, 1.5, 185}, {27, 1.5, 41},    {98, 2.0, 196},
        {0, 2.0, 0},      {-1, 1.25, -1},  {-1, 2.0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.design << " at " << c.scale);
        EXPECT_EQ(Scaled(c.design, c.scale), c.pixels);
    }
}

TEST(ContrastTest, LuminanceAndRatioFollowWcag)
{
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    EXPECT_DOUBLE_EQ(RelativeLuminance(black), 0.0);
    EXPECT_DOUBLE_EQ(RelativeLuminance(white), 1.0);
    EXPECT_NEAR(RelativeLuminance({128, 128, 128}), 0.2159, 1e-4);
    EXPECT_NEAR(RelativeLuminance({255, 0, 0}), 0.2126, 1e-9);
    EXPECT_NEAR(RelativeLuminance({0, 0, 255}), 0.0722, 1e-9);

    struct Case {
        Rgb a, b;
        double ratio;
    } const cases[] = {
        {black, white, 21.0},
        {white, black, 21.0}, // either order
        {white, white, 1.0},
        {{119, 119, 119}, white, 4.48},      // #777 on white: just short of AA
        {{118, 118, 118}, white, 4.54},      // #767676: the lightest grey that reaches it
        {{76, 5, 5}, {45, 45, 45}, 1.15},    // the date on a dark field
        {{27, 48, 103}, {45, 45, 45}, 1.09}, // the clock on a dark field
        {{76, 5, 5}, white, 15.78},
        {{27, 48, 103}, white, 12.61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.a.r) << "," << int(c.a.g) << "," << int(c.a.b) << " on " << int(c.b.r)
                     << "," << int(c.b.g) << "," << int(c.b.b));
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01);
    }
}

// Where a hue lies between its largest and smallest channel: unchanged by making the colour
// lighter or darker at the same hue.
double HuePosition(Rgb c)
{
    const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
    const int mid = c.r + c.g + c.b - hi - lo;
    return hi == lo ? 0.0 : double(mid - lo) / (hi - lo);
}

TEST(ContrastTest, ReadableOnKeepsReadableColoursAndOtherwiseShiftsTheLightnessLeast)
{
    const Rgb date{76, 5, 5}, clock{27, 48, 103};
    struct Case {
        const char* what;
        Rgb text, field;
        bool kept;
    } const cases[] = {
        {"date, light theme", date, {255, 255, 255}, true},
        {"clock, light theme", clock, {255, 255, 255}, true},
        {"date, warm light field", date, {246, 245, 244}, true},
        {"date, dark theme", date, {45, 45, 45}, false},
        {"clock, dark theme", clock, {45, 45, 45}, false},
        {"clock, black field", clock, {0, 0, 0}, false},
        {"pale text, white field", {170, 190, 255}, {255, 255, 255}, false},
        {"date, mid-grey field", date, {118, 118, 118}, false},
        {"clock, grey field lighter than it", clock, {100, 100, 100}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rgb shown = ReadableOn(c.text, c.field);
        EXPECT_GE(ContrastRatio(shown, c.field), MinimumTextContrast);
        if (c.kept) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        EXPECT_NE(shown, c.text);
        // The same hue: its channels in the same order, at the same place between the largest
        // and the smallest (within the rounding to whole channel values).
        const auto order = [](Rgb x) { return std::array{x.r >= x.g, x.g >= x.b, x.r >= x.b}; };
        if (shown != Rgb{255, 255, 255} && shown != Rgb{0, 0, 0}) {
            EXPECT_EQ(order(shown), order(c.text));
            EXPECT_NEAR(HuePosition(shown), HuePosition(c.text), 0.03);
        }
        // The least change: a shade one step back towards the original falls short.
        const int back = RelativeLuminance(shown) > RelativeLuminance(c.text) ? -1 : +1;
        const auto step = [back](uint8_t v) { return uint8_t(std::clamp(v + back, 0, 255)); };
        const Rgb nearer{step(shown.r), step(shown.g), step(shown.b)};
        EXPECT_LT(ContrastRatio(nearer, c.field), MinimumTextContrast);
    }
}

} // namespace
