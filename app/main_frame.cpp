// The main window's constructor: every control with its id, name, text, style and font, placed
// from the layout, coloured, and the timer and port list connected to their handlers.
#include "app/main_frame.h"
#include "app/layout.h"
#include "app/platform.h"
#include "app/poll_period.h"
#include "app/port_list.h"
#include "app/appearance.h"

#include <wx/arrstr.h>
#include <wx/font.h>
#include <wx/intl.h>

#include <algorithm>
#include <utility>

namespace
{

const wxColour ClockColour(27, 48, 103); // dark blue
const wxColour DateColour(76, 5, 5);     // dark red
static_assert(ToolkitSize == wxDefaultCoord);

// The layout's pixels were drawn at 96 dpi with the desktop's normal text size. `scale` follows
// the desktop's text size; FromDIP adds what the monitor's DPI asks for where the toolkit leaves
// that to the program (Windows), and is no change where the toolkit scales by itself (GTK).
struct ScaledLayout {
    wxWindow* frame;
    double scale;

    wxPoint At(const Place& place) const
    {
        return frame->FromDIP(wxPoint(Scaled(place.x, scale), Scaled(place.y, scale)));
    }
    wxSize Sized(wxSize design) const
    {
        return frame->FromDIP(wxSize(Scaled(design.x, scale), Scaled(design.y, scale)));
    }
    wxSize Sized(const Place& place) const { return Sized(wxSize(place.width, place.height)); }
};

wxFont LabelFont(int pointSize, wxFontWeight weight)
{
    return wxFont(pointSize, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, weight, false,
                  SansFaceName("Sans"), wxFONTENCODING_DEFAULT);
}

// The size of `text` in `font`, one line under the other, as the frame draws it now. Measured
// afresh rather than taken from a control's best size: GTK reports the best size for the font
// and text size that the control was created with, even after they changed.
wxSize TextExtent(const wxWindow& frame, const wxString& text, const wxFont& font)
{
    wxSize extent;
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
        // An empty line is as high as any other.
        const wxSize size = LineExtent(frame, line.empty() ? wxString("W") : line, font);
        extent.x = std::max(extent.x, line.empty() ? 0 : size.x);
        extent.y += size.y;
    }
    return extent;
}

// A label is as large as its text, with room for the platform's overhang of the last glyph, and
// never smaller than the size that the layout gives it, if any.
void FitLabel(const wxWindow& frame, wxStaticText* label, wxSize layoutSize)
{
    wxSize size = TextExtent(frame, label->GetLabel(), label->GetFont());
    size.x += TextOverhang(&frame);
    size.IncTo(layoutSize);
    label->SetSize(size);
}

// A field without a height of its own gets the toolkit's height for the font it had when it was
// created, which fits the layout's own font at the normal text size. Larger text needs at least
// the line of its own font and the field's one-pixel border above and below.
void FitFieldHeight(const wxWindow& frame, wxTextCtrl* field)
{
    const int needed = TextExtent(frame, "H", field->GetFont()).y + 2;
    if (field->GetSize().y < needed)
        field->SetSize(wxSize(wxDefaultCoord, needed));
}

// `design` where it is readable on the field's own background, or the nearest shade of its hue
// that is (a dark theme's fields would hide the layout's dark red and dark blue).
wxColour ReadableOnField(const wxColour& design, wxTextCtrl* field)
{
    const wxColour background = FieldBackground(field);
    if (!background.IsOk())
        return design;
    const Rgb shown = ReadableOn({design.Red(), design.Green(), design.Blue()},
                                 {background.Red(), background.Green(), background.Blue()});
    return wxColour(shown.r, shown.g, shown.b);
}

// Gives the date and the clock their colours, readable on their fields as the theme draws them:
// at start-up, and again each time the desktop switches theme.
void ColourFields(wxclimaR7Frame& frame)
{
    frame.ClockField->SetForegroundColour(ReadableOnField(ClockColour, frame.ClockField));
    frame.DateField->SetForegroundColour(ReadableOnField(DateColour, frame.DateField));
}

// Puts every control where the layout at `layout`'s scale has it: at start-up, and again each
// time the desktop's text size or the monitor's DPI changes.
void PlaceControls(wxclimaR7Frame& frame, const ScaledLayout& layout)
{
    frame.SetClientSize(layout.Sized(WindowPlace));
    const std::pair<wxWindow*, const Place&> places[] = {
        {frame.HumidityField, HumidityPlace},
        {frame.TitleLabel, TitlePlace},
        {frame.ClockField, ClockPlace},
        {frame.DateField, DatePlace},
        {frame.ChannelLabel, ChannelPlace},
        {frame.TemperatureField, TemperaturePlace},
        {frame.ReadingTimeField, ReadingTimePlace},
        {frame.PortStatusField, PortStatusPlace},
        {frame.RawLineField, RawLinePlace},
        {frame.CreditsLabel, CreditsPlace},
        {frame.PortList, PortListPlace},
    };
    for (const auto& [control, place] : places) {
        const wxPoint at = layout.At(place);
        const wxSize size = layout.Sized(place);
        control->SetSize(at.x, at.y, size.x, size.y, wxSIZE_USE_EXISTING);
    }
    const std::pair<wxStaticText*, const Place&> labels[] = {
        {frame.TitleLabel, TitlePlace},
        {frame.ChannelLabel, ChannelPlace},
        {frame.CreditsLabel, CreditsPlace},
    };
    for (const auto& [label, place] : labels)
        FitLabel(frame, label, layout.Sized(place));
    for (wxTextCtrl* field : {frame.HumidityField, frame.ReadingTimeField})
        FitFieldHeight(frame, field);
}

} // namespace

wxBEGIN_EVENT_TABLE(wxclimaR7Frame, wxFrame)
wxEND_EVENT_TABLE()

wxclimaR7Frame::wxclimaR7Frame(wxWindow* parent, wxWindowID id)
{
    ApplyPlatformLook();
    Create(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
           "id");

    // Built where the toolkit likes; PlaceControls below puts each where the layout has it.
    const wxPoint at = wxDefaultPosition;
    const wxSize size = wxDefaultSize;
    HumidityField = new wxTextCtrl(this, ID_TEXTCTRL1, _("humedad"), at, size, wxTE_RIGHT,
                                   wxDefaultValidator, "ID_TEXTCTRL1");
    HumidityField->SetFont(LabelFont(12, wxFONTWEIGHT_BOLD));

    TitleLabel =
        new wxStaticText(this, ID_STATICTEXT6, _("Sensor de temperatura\nModelo prinston\n433 MHz"),
                         at, size, wxALIGN_CENTRE, "ID_STATICTEXT6");
    TitleLabel->SetFont(LabelFont(14, wxFONTWEIGHT_BOLD));

    ClockField = new wxTextCtrl(this, ID_TEXTCTRL11, _("Text"), at, size, wxTE_CENTRE,
                                wxDefaultValidator, "ID_TEXTCTRL11");
    ClockField->SetFont(LabelFont(13, wxFONTWEIGHT_BOLD));

    DateField = new wxTextCtrl(this, ID_TEXTCTRL2, _("Text"), at, size, wxTE_CENTRE,
                               wxDefaultValidator, "ID_TEXTCTRL2");
    DateField->SetFont(LabelFont(13, wxFONTWEIGHT_BOLD));

    ChannelLabel =
        new wxStaticText(this, ID_STATICTEXT2, _("Canal"), at, size, 0, "ID_STATICTEXT2");
    ChannelLabel->SetFont(LabelFont(12, wxFONTWEIGHT_BOLD));

    TemperatureField = new wxTextCtrl(this, ID_TEXTCTRL3, _("--"), at, size, wxTE_RIGHT,
                                      wxDefaultValidator, "ID_TEXTCTRL3");
    TemperatureField->SetFont(LabelFont(16, wxFONTWEIGHT_NORMAL));

    ReadingTimeField = new wxTextCtrl(this, ID_TEXTCTRL6, _("time"), at, size, wxTE_RIGHT,
                                      wxDefaultValidator, "ID_TEXTCTRL6");
    ReadingTimeField->SetFont(LabelFont(12, wxFONTWEIGHT_BOLD));

    PortStatusField = new wxTextCtrl(this, ID_TEXTCTRL9, _("--"), at, size, 0, wxDefaultValidator,
                                     "ID_TEXTCTRL9");
    PortStatusField->SetFont(LabelFont(8, wxFONTWEIGHT_NORMAL));

    RawLineField = new wxTextCtrl(this, ID_TEXTCTRL10, _("--"), at, size, 0, wxDefaultValidator,
                                  "ID_TEXTCTRL10");
    RawLineField->SetFont(LabelFont(8, wxFONTWEIGHT_NORMAL));

    CreditsLabel =
        new wxStaticText(this, ID_STATICTEXT5, _("www.sensor433.example\nlab.example.org"), at,
                         size, 0, "ID_STATICTEXT5");
    CreditsLabel->SetFont(LabelFont(7, wxFONTWEIGHT_NORMAL));

    wxString ports[PortListSize];
    for (size_t i = 0; i < PortListSize; ++i)
        ports[i] = wxGetTranslation(PortListEntries[i]);
    PortList = new wxComboBox(this, ID_COMBOBOX1, wxEmptyString, at, size, PortListSize, ports,
                              wxCB_DROPDOWN, wxDefaultValidator, "comboBox");
    PortList->SetSelection(0);
    ReportRepeatedPicks(PortList);
    NameControlsForScreenReaders(*this);

    ColourFields(*this);
    PlaceControls(*this, ScaledLayout{this, DesktopTextScale()});

    // A theme switched while the program runs (to a dark one, say) gives the fields another
    // background, once GTK has taken it.
    FollowDesktopTheme(this, [this] { CallAfter([this] { ColourFields(*this); }); });

    // A desktop whose text grows, or a window moved to a monitor of another DPI, shows the
    // controls' texts larger at once; the layout follows, once the toolkit has taken the change.
    FollowDesktopScale(this, [this] {
        CallAfter([this] { PlaceControls(*this, ScaledLayout{this, DesktopTextScale()}); });
    });

    PollTimer.SetOwner(this, ID_TIMER1);
    PollTimer.Start(PollPeriodMs, wxTIMER_CONTINUOUS);

    Connect(ID_TIMER1, wxEVT_TIMER, wxTimerEventHandler(wxclimaR7Frame::OnPollTimer));
    Connect(ID_COMBOBOX1, wxEVT_COMMAND_COMBOBOX_SELECTED,
            wxCommandEventHandler(wxclimaR7Frame::OnPortSelect));
}

wxclimaR7Frame::~wxclimaR7Frame() = default;
