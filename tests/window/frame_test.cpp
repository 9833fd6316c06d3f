// The main window as built: its controls, texts, geometry, fonts, the port list and the clock.
#include "app/main_frame.h"
#include "app/port_list.h"
#include "reception/reception.h"
#include "tests/window/window_test.h"

#include <gtest/gtest.h>

#include <wx/datetime.h>
#include <wx/dcclient.h>

namespace
{

// One row per control, in creation order.
struct Expected {
    // Must be non-null before any other column is used; the loop asserts this first because every
    // later check dereferences it.
    wxWindow* window;
    const char* className;
    int id;
    const char* windowName;
    const char* text;
    wxPoint position;
    wxSize size; // wxDefaultCoord: the toolkit's choice
    // Bits that must all be set; the control may carry others, and 0 skips the check.
    long styleBits;
    // Zero also skips the weight, style, underline, face and family checks, so the weight in such
    // a row is not compared.
    int pointSize; // 0: the toolkit's default font
    wxFontWeight weight;
    wxColour colour; // invalid: the default colour
};

// The text a control shows: a field's or the port list's value, a label's text.
wxString ShownText(wxWindow* w)
{
    if (auto* text = dynamic_cast<wxTextCtrl*>(w))
        return text->GetValue();
    if (auto* combo = dynamic_cast<wxComboBox*>(w))
        return combo->GetValue();
    return w->GetLabel();
}

TEST_F(FrameTest, ControlsAreBuiltAsDesigned)
{
    const wxColour none;
    const Expected controls[] = {
        {frame->HumidityField,
         "wxTextCtrl",
         1001,
         "ID_TEXTCTRL1",
         "humedad",
         {160, 192},
         {100, wxDefaultCoord},
         wxTE_RIGHT,
         12,
         wxFONTWEIGHT_BOLD,
         none},
        {frame->TitleLabel,
         "wxStaticText",
         1002,
         "ID_STATICTEXT6",
         "Sensor de temperatura\nModelo prinston\n433 MHz",
         {24, 8},
         wxDefaultSize,
         wxALIGN_CENTRE,
         14,
         wxFONTWEIGHT_BOLD,
         none},
        {frame->ClockField,
         "wxTextCtrl",
         1003,
         "ID_TEXTCTRL11",
         "Text",
         {152, 88},
         {98, 24},
         wxTE_CENTRE,
         13,
         wxFONTWEIGHT_BOLD,
         wxColour(27, 48, 103)},
        {frame->DateField,
         "wxTextCtrl",
         1004,
         "ID_TEXTCTRL2",
         "Text",
         {16, 88},
         {128, 22},
         wxTE_CENTRE,
         13,
         wxFONTWEIGHT_BOLD,
         wxColour(76, 5, 5)},
        {frame->ChannelLabel,
         "wxStaticText",
         1005,
         "ID_STATICTEXT2",
         "Canal",
         {32, 160},
         wxDefaultSize,
         0,
         12,
         wxFONTWEIGHT_BOLD,
         none},
        {frame->TemperatureField,
         "wxTextCtrl",
         1006,
         "ID_TEXTCTRL3",
         "--",
         {120, 152},
         {136, 24},
         wxTE_RIGHT,
         16,
         wxFONTWEIGHT_NORMAL,
         none},
        {frame->ReadingTimeField,
         "wxTextCtrl",
         1007,
         "ID_TEXTCTRL6",
         "time",
         {160, 224},
         {100, wxDefaultCoord},
         wxTE_RIGHT,
         12,
         wxFONTWEIGHT_BOLD,
         none},
        {frame->PortStatusField,
         "wxTextCtrl",
         1008,
         "ID_TEXTCTRL9",
         "--",
         {136, 272},
         {128, 22},
         0,
         8,
         wxFONTWEIGHT_NORMAL,
         none},
        {frame->RawLineField,
         "wxTextCtrl",
         1009,
         "ID_TEXTCTRL10",
         "--",
         {8, 312},
         {256, 22},
         0,
         8,
         wxFONTWEIGHT_NORMAL,
         none},
        {frame->CreditsLabel,
         "wxStaticText",
         1010,
         "ID_STATICTEXT5",
         "www.sensor433.example\nlab.example.org",
         {64, 120},
         wxDefaultSize,
         0,
         7,
         wxFONTWEIGHT_NORMAL,
         none},
        {frame->PortList,
         "wxComboBox",
         1011,
         "comboBox",
         "Select Serial",
         {8, 272},
         {123, 27},
         wxCB_DROPDOWN,
         0,
         wxFONTWEIGHT_NORMAL,
         none},
    };

    const wxWindowList& children = frame->GetChildren();
    ASSERT_EQ(children.size(), WXSIZEOF(controls));
    size_t index = 0;
    for (const Expected& c : controls) {
        SCOPED_TRACE(c.windowName);
        ASSERT_NE(c.window, nullptr);
        EXPECT_EQ(children[index++], c.window) << "creation order";
        EXPECT_EQ(c.window->GetParent(), frame);
        EXPECT_EQ(c.window->GetClassInfo()->GetClassName(), wxString(c.className));
        EXPECT_EQ(c.window->GetId(), c.id);
        EXPECT_EQ(c.window->GetName(), c.windowName);
        EXPECT_EQ(ShownText(c.window), wxString::FromUTF8(c.text));
        EXPECT_EQ(c.window->GetPosition(), c.position);
        if (c.size.x != wxDefaultCoord) {
            EXPECT_EQ(c.window->GetSize().x, c.size.x);
        }
        if (c.size.y != wxDefaultCoord) {
            EXPECT_EQ(c.window->GetSize().y, c.size.y);
        }
        if (c.styleBits != 0) {
            EXPECT_EQ(c.window->GetWindowStyleFlag() & c.styleBits, c.styleBits);
        }
        EXPECT_TRUE(c.window->IsShownOnScreen());

        const wxFont font = c.window->GetFont();
        if (c.pointSize != 0) {
            EXPECT_EQ(font.GetPointSize(), c.pointSize);
            EXPECT_EQ(font.GetWeight(), c.weight);
            EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
            EXPECT_FALSE(font.GetUnderlined());
            EXPECT_EQ(font.GetFaceName(), "Sans");
            EXPECT_EQ(font.GetFamily(), wxFONTFAMILY_SWISS);
        }
        if (c.colour.IsOk()) {
            EXPECT_EQ(c.window->GetForegroundColour(), c.colour);
        }
    }
}

TEST_F(FrameTest, FrameHasAnEmptyTitleAndItsFixedClientArea)
{
    EXPECT_EQ(frame->GetTitle(), "");
    EXPECT_EQ(frame->GetName(), "id");
    // These numbers hold at a desktop text scale of 1; LayoutTest compares the same 274 by 352
    // after scaling.
    EXPECT_EQ(frame->GetClientSize(), wxSize(274, 352));
    EXPECT_EQ(frame->GetWindowStyleFlag() & wxDEFAULT_FRAME_STYLE, wxDEFAULT_FRAME_STYLE);
    // With no sizer, nothing rearranges the children, and the absolute positions in the table
    // above stay valid.
    EXPECT_EQ(frame->GetSizer(), nullptr);
}

TEST_F(FrameTest, PortListOffersSixEntriesWithTheFirstSelectedAndNothingOpened)
{
    ASSERT_EQ(frame->PortList->GetCount(), PortListSize);
    for (unsigned i = 0; i < PortListSize; ++i)
        EXPECT_EQ(frame->PortList->GetString(i), PortListEntries[i]);
    EXPECT_EQ(frame->PortList->GetSelection(), 0);
    EXPECT_EQ(frame->PortList->GetValue(), "Select Serial");

    // Selecting the first entry while building the window must not have run the selection
    // handler: it would have tried to open "Select Serial" and complained.
    RunFor(200);
    EXPECT_EQ(frame->PortStatusField->GetValue(), "--");
    EXPECT_EQ(PortOpen, 0);
}

TEST_F(FrameTest, PollTimerRunsEveryFiftyMilliseconds)
{
    EXPECT_EQ(frame->PollTimer.GetId(), 1012);
    EXPECT_TRUE(frame->PollTimer.IsRunning());
    // In milliseconds; the 21 ticks between clock refreshes therefore take about 21 * 50 = 1050
    // ms.
    EXPECT_EQ(frame->PollTimer.GetInterval(), 50);
    EXPECT_FALSE(frame->PollTimer.IsOneShot());
    EXPECT_EQ(frame->PollTimer.GetOwner(), frame);
}

TEST_F(FrameTest, DateAndClockShowTheCurrentTimeAboutOnceASecond)
{
    // "Text" is what the field holds when built, so any other value means the first refresh has
    // happened.
    ASSERT_TRUE(WaitFor([&] { return frame->ClockField->GetValue() != "Text"; }, 3000));
    const wxDateTime now = wxDateTime::Now();
    EXPECT_EQ(frame->DateField->GetValue(), now.Format("%d/%m/%Y"));
    wxDateTime shown;
    // The field holds only a time of day; passing now supplies the date, so the subtraction below
    // compares two moments on the same day.
    ASSERT_TRUE(shown.ParseFormat(frame->ClockField->GetValue(), "%H:%M:%S", now));
    EXPECT_LE((now - shown).Abs().GetSeconds().ToLong(), 1);

    // The next refresh comes 21 ticks later and restarts the repeat count.
    RepeatCount = 7;
    // The count was set to a nonzero value first, so reaching 0 shows that a refresh ran. One is
    // due within about 1050 ms, well inside the 3000 ms limit.
    ASSERT_TRUE(WaitFor([&] { return RepeatCount == 0; }, 3000));
}

TEST_F(FrameTest, LabelsFitTheirTextInTheirFont)
{
    // These are the controls built with wxDefaultSize, whose size comes from their text and font
    // and not from a fixed number.
    for (wxStaticText* label : {frame->TitleLabel, frame->ChannelLabel, frame->CreditsLabel}) {
        SCOPED_TRACE(label->GetName());
        wxClientDC dc(label);
        dc.SetFont(label->GetFont());
        // Gives the width of the widest line and the height of all lines together, as the title
        // has three lines and the credits two.
        const wxSize text = dc.GetMultiLineTextExtent(label->GetLabel());
        EXPECT_GE(label->GetSize().x, text.x);
        EXPECT_GE(label->GetSize().y, text.y);
    }
    const wxRect title = frame->TitleLabel->GetRect();
    EXPECT_LE(title.GetRight(), frame->GetClientSize().x);

    // The label was sized for the shorter "Canal", so it must widen when the channel number is
    // added or the digit would be cut off.
    frame->ChannelLabel->SetLabel("Canal 3");
    wxClientDC dc(frame->ChannelLabel);
    dc.SetFont(frame->ChannelLabel->GetFont());
    EXPECT_GE(frame->ChannelLabel->GetSize().x, dc.GetTextExtent("Canal 3").x);
}

} // namespace
