// The window as the desktop shows it, at the text size and theme that the test runs under: every
// text whole inside its control and clear of the others, every control inside the window, and the
// coloured date and clock readable on the screen. CMake runs this once per desktop setting, each
// under an X server of its own, and keeps a screenshot of each.
//
// Environment: SENSOR433_EXPECTED_SCALE, the layout scale the setting should give;
// SENSOR433_SCREENSHOTS and SENSOR433_CASE, where the screenshots go and what they are called.
#include "app/appearance.h"
#include "app/platform.h"
#include "tests/window/window_test.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{

// Where a control's text is drawn and where it may be drawn, in the frame's client pixels.
struct TextPlace {
    wxRect ink;  // the pixels the glyphs cover; empty for an empty text
    wxRect room; // the entry's text area, or the whole label
};

wxRect ToRect(const GdkRectangle& r)
{
    return wxRect(r.x, r.y, r.width, r.height);
}

wxRect InkOf(PangoLayout* layout, int x, int y)
{
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    return wxRect(x + ink.x, y + ink.y, ink.width, ink.height);
}

// GTK draws an entry's text from its layout, shifted by the entry's scrolling when the text does
// not fit: the shifted ink then leaves the text area.
TextPlace EntryText(GtkWidget* entry)
{
    GtkAllocation at;
    gtk_widget_get_allocation(entry, &at);
    GdkRectangle area;
    gtk_entry_get_text_area(GTK_ENTRY(entry), &area);
    int x, y;
    gtk_entry_get_layout_offsets(GTK_ENTRY(entry), &x, &y);
    TextPlace place{InkOf(gtk_entry_get_layout(GTK_ENTRY(entry)), x, y), ToRect(area)};
    place.ink.Offset(at.x, at.y);
    place.room.Offset(at.x, at.y);
    return place;
}

TextPlace LabelText(GtkWidget* label)
{
    GtkAllocation at;
    gtk_widget_get_allocation(label, &at);
    int x, y; // GTK 3 gives a label's offsets in its parent's coordinates
    gtk_label_get_layout_offsets(GTK_LABEL(label), &x, &y);
    return {InkOf(gtk_label_get_layout(GTK_LABEL(label)), x, y), ToRect(at)};
}

// Where GTK draws the text of `control`, a label, a field or the port list.
TextPlace DrawnTextPlace(wxWindow* control)
{
    GtkWidget* widget = control->GetHandle();
    if (GTK_IS_LABEL(widget))
        return LabelText(widget);
    if (GTK_IS_COMBO_BOX(widget))
        return EntryText(gtk_bin_get_child(GTK_BIN(widget)));
    return EntryText(widget);
}

std::string Describe(const wxRect& r)
{
    return wxString::Format("(%d,%d %dx%d)", r.x, r.y, r.width, r.height).ToStdString();
}

class LayoutTest : public FrameTest
{
  protected:
    std::vector<wxWindow*> Controls() const
    {
        return {frame->HumidityField,    frame->TitleLabel,      frame->ClockField,
                frame->DateField,        frame->ChannelLabel,    frame->TemperatureField,
                frame->ReadingTimeField, frame->PortStatusField, frame->RawLineField,
                frame->CreditsLabel,     frame->PortList};
    }

    // What is wrong with the window as GTK has laid it out: texts cut by their control or over
    // another control, controls outside the window. Empty when nothing is.
    std::vector<std::string> Faults() const
    {
        std::vector<std::string> faults;
        const wxRect window(wxPoint(0, 0), frame->GetClientSize());
        for (wxWindow* control : Controls()) {
            const std::string name = control->GetName().ToStdString();
            const wxRect rect = control->GetRect();
            if (!window.Contains(rect))
                faults.push_back(name + " " + Describe(rect) + " outside the window " +
                                 Describe(window));
            const TextPlace text = DrawnTextPlace(control);
            if (text.ink.IsEmpty())
                continue;
            if (!text.room.Contains(text.ink))
                faults.push_back(name + ": text " + Describe(text.ink) + " outside " +
                                 Describe(text.room));
            for (wxWindow* other : Controls()) {
                if (other != control && text.ink.Intersects(other->GetRect()))
                    faults.push_back(name + ": text " + Describe(text.ink) + " over " +
                                     other->GetName().ToStdString() + " " +
                                     Describe(other->GetRect()));
            }
        }
        return faults;
    }

    // Every text whole inside its control, clear of every other control; every control inside
    // the window. GTK lays new texts and fonts out in its own time, so this waits a while for
    // the window to come right before it reports what is wrong.
    void ExpectEveryTextWholeAndApart()
    {
        RunFor(100);
        WaitFor([&] { return Faults().empty(); }, 3000);
        for (const std::string& fault : Faults())
            ADD_FAILURE() << fault;
    }

    // The frame's client area as the screen shows it, in the screen's own pixels.
    GdkPixbuf* Screenshot()
    {
        const wxPoint origin = frame->GetClientAreaOrigin() + frame->GetScreenPosition();
        const wxSize size = frame->GetClientSize();
        return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), origin.x, origin.y, size.x,
                                          size.y);
    }

    void Keep(GdkPixbuf* shot, const char* what)
    {
        const char* folder = std::getenv("SENSOR433_SCREENSHOTS");
        const char* name = std::getenv("SENSOR433_CASE");
        if (folder == nullptr || name == nullptr)
            return;
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        const std::string path = std::string(folder) + "/" + name + "-" + what + ".png";
        GError* error = nullptr;
        EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr))
            << path << ": " << (error ? error->message : "");
        if (error)
            g_error_free(error);
        std::printf("screenshot: %s\n", path.c_str());
    }
};

Rgb PixelAt(GdkPixbuf* shot, int x, int y)
{
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return {p[0], p[1], p[2]};
}

// The contrast of a field's text against its background as the screen shows them: the field's
// commonest colour is its background, and the text's colour is the one that stands out most
// from it (the inside of the strokes; their edges are blended with the background).
struct ShownColours {
    Rgb background, text;
};

ShownColours ColoursShown(GdkPixbuf* shot, const wxRect& field, double pixelsPerPoint)
{
    // Inside the field's border, in the screenshot's pixels.
    const int left = int((field.x + 3) * pixelsPerPoint), top = int((field.y + 3) * pixelsPerPoint);
    const int right = int((field.GetRight() - 2) * pixelsPerPoint);
    const int bottom = int((field.GetBottom() - 2) * pixelsPerPoint);
    std::map<uint32_t, int> counts;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const Rgb c = PixelAt(shot, x, y);
            ++counts[uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b];
        }
    uint32_t commonest = 0;
    int most = 0;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            commonest = colour;
        }
    ShownColours shown{{uint8_t(commonest >> 16), uint8_t(commonest >> 8), uint8_t(commonest)}, {}};
    shown.text = shown.background;
    for (const auto& [colour, count] : counts) {
        const Rgb c{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
        if (ContrastRatio(c, shown.background) > ContrastRatio(shown.text, shown.background))
            shown.text = c;
    }
    return shown;
}

TEST_F(LayoutTest, TheLayoutGrowsWithTheDesktopsText)
{
    const char* expected = std::getenv("SENSOR433_EXPECTED_SCALE");
    const double scale = expected ? std::atof(expected) : 1.0;
    EXPECT_DOUBLE_EQ(DesktopTextScale(), scale);
    EXPECT_EQ(Describe(wxRect(frame->GetClientSize())),
              Describe(wxRect(0, 0, Scaled(274, scale), Scaled(352, scale))));
    EXPECT_EQ(Describe(frame->RawLineField->GetRect()),
              Describe(wxRect(Scaled(8, scale), Scaled(312, scale), Scaled(256, scale),
                              Scaled(22, scale))));
    // Fonts keep their sizes: the desktop has enlarged them already.
    EXPECT_EQ(frame->TemperatureField->GetFont().GetPointSize(), 16);
}

TEST_F(LayoutTest, FollowsATextSizeChangeWhileRunning)
{
    // GDK applies it to the desktop's own setting, not to the one this test sets.
    if (std::getenv("GDK_DPI_SCALE") != nullptr)
        GTEST_SKIP() << "the text size is already scaled by GDK_DPI_SCALE";
    const double before = DesktopTextScale();
    GtkSettings* settings = gtk_settings_get_default();
    int dpi = 0; // 1024ths of a dot per inch; -1: not set
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);

    // What turning on "Large Text" and then some does to a running desktop.
    g_object_set(settings, "gtk-xft-dpi", int(96 * 1024 * before * 1.5), nullptr);
    const double after = DesktopTextScale();
    EXPECT_GT(after, before);
    const wxSize larger(Scaled(274, after), Scaled(352, after));
    EXPECT_TRUE(WaitFor([&] { return frame->GetClientSize() == larger; }, 2000));
    ExpectEveryTextWholeAndApart();

    g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
    EXPECT_DOUBLE_EQ(DesktopTextScale(), before);
    const wxSize normal(Scaled(274, before), Scaled(352, before));
    EXPECT_TRUE(WaitFor([&] { return frame->GetClientSize() == normal; }, 2000));
    ExpectEveryTextWholeAndApart();
}

TEST_F(LayoutTest, EveryTextIsWholeAndClearOfTheOthersAtStartAndWithAReading)
{
    ASSERT_TRUE(WaitFor([&] { return frame->ClockField->GetValue() != "Text"; }, 3000));
    // Digits are the same width in the fonts of the layout; eights are the widest elsewhere.
    char text[RecordCapacity];
    FormatDate(text, sizeof text, 28, 8, 2088);
    frame->DateField->SetValue(text);
    FormatClock(text, sizeof text, 20, 8, 28);
    frame->ClockField->SetValue(text);
    {
        SCOPED_TRACE("at start");
        ExpectEveryTextWholeAndApart();
        GdkPixbuf* shot = Screenshot();
        ASSERT_NE(shot, nullptr);
        Keep(shot, "start");
        g_object_unref(shot);
    }

    FormatChannel(text, sizeof text, 3);
    frame->ChannelLabel->SetLabel(text);
    FormatTemperature(text, sizeof text, -188);
    frame->TemperatureField->SetValue(wxString::FromUTF8(text));
    FormatHumidity(text, sizeof text, 100);
    frame->HumidityField->SetValue(text);
    FormatClock(text, sizeof text, 20, 8, 28);
    frame->ReadingTimeField->SetValue(text);
    frame->PortStatusField->SetValue("com1 :9600,8,N,1");
    // The receiver's line for this reading (channel, temperature, humidity and flags at byte
    // offsets 6, 16, 30 and 42), as the raw line field shows it.
    frame->RawLineField->SetValue("Canal,3,        -188,         100,        3");
    SCOPED_TRACE("with a reading");
    ExpectEveryTextWholeAndApart();
    GdkPixbuf* shot = Screenshot();
    ASSERT_NE(shot, nullptr);
    Keep(shot, "reading");
    g_object_unref(shot);

    // The port status field's other texts fit it too.
    for (const char* status : {NoPortText, InUsePortText}) {
        SCOPED_TRACE(status);
        frame->PortStatusField->SetValue(wxString::FromUTF8(status));
        ExpectEveryTextWholeAndApart();
    }
}

// The date and clock at 4.5:1 or more as the screen shows them, in the colours that the window
// chose for their fields.
void ExpectDateAndClockReadableOnScreen(GdkPixbuf* shot, wxclimaR7Frame* frame)
{
    const double pixelsPerPoint = double(gdk_pixbuf_get_width(shot)) / frame->GetClientSize().x;
    for (wxTextCtrl* field : {frame->DateField, frame->ClockField}) {
        SCOPED_TRACE(field->GetName());
        const ShownColours shown = ColoursShown(shot, field->GetRect(), pixelsPerPoint);
        const double contrast = ContrastRatio(shown.text, shown.background);
        std::printf("%s: text %d,%d,%d on %d,%d,%d, contrast %.2f\n",
                    field->GetName().utf8_str().data(), shown.text.r, shown.text.g, shown.text.b,
                    shown.background.r, shown.background.g, shown.background.b, contrast);
        EXPECT_GE(contrast, MinimumTextContrast);
        const wxColour chosen = field->GetForegroundColour();
        EXPECT_EQ(shown.text, (Rgb{chosen.Red(), chosen.Green(), chosen.Blue()}));
    }
}

TEST_F(LayoutTest, DateAndClockAreReadableOnTheScreen)
{
    ASSERT_TRUE(WaitFor([&] { return frame->ClockField->GetValue() != "Text"; }, 3000));
    RunFor(200);
    GdkPixbuf* shot = Screenshot();
    ASSERT_NE(shot, nullptr);
    ExpectDateAndClockReadableOnScreen(shot, frame);
    g_object_unref(shot);
}

TEST_F(LayoutTest, FollowsASwitchToADarkThemeWhileRunning)
{
    // GTK_THEME names the theme and its variant once and for all.
    if (std::getenv("GTK_THEME") != nullptr)
        GTEST_SKIP() << "the theme is fixed by GTK_THEME";
    ASSERT_TRUE(WaitFor([&] { return frame->ClockField->GetValue() != "Text"; }, 3000));
    const wxColour light = frame->DateField->GetForegroundColour();
    GtkSettings* settings = gtk_settings_get_default();

    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_TRUE(WaitFor([&] { return frame->DateField->GetForegroundColour() != light; }, 3000));
    // The theme fades the fields' colours, text and background each, over to the new ones: wait
    // for the end of both fades, the text as the window chose it on the background as the theme
    // gives it. Text that has arrived on a background still on its way is no end of the fade.
    GdkPixbuf* shot = nullptr;
    const auto faded = [&] {
        if (shot != nullptr)
            g_object_unref(shot);
        shot = Screenshot();
        const double pixelsPerPoint = double(gdk_pixbuf_get_width(shot)) / frame->GetClientSize().x;
        for (wxTextCtrl* field : {frame->DateField, frame->ClockField}) {
            const wxColour chosen = field->GetForegroundColour();
            const wxColour background = FieldBackground(field);
            const ShownColours shown = ColoursShown(shot, field->GetRect(), pixelsPerPoint);
            if (shown.text != Rgb{chosen.Red(), chosen.Green(), chosen.Blue()} ||
                (background.IsOk() &&
                 shown.background != Rgb{background.Red(), background.Green(), background.Blue()}))
                return false;
        }
        return true;
    };
    WaitFor(faded, 3000);
    ASSERT_NE(shot, nullptr);
    Keep(shot, "switched-to-dark");
    ExpectDateAndClockReadableOnScreen(shot, frame);
    g_object_unref(shot);

    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    EXPECT_TRUE(WaitFor([&] { return frame->DateField->GetForegroundColour() == light; }, 3000));
}

} // namespace
