#include "app/main_frame.h"
#include "app/look.h"

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/intl.h>

#include <algorithm>

namespace
{

const wxSize ClientSize(274, 352);
// The layout was drawn for a standard field width of 100 pixels; GTK's own is narrower and would
// cut "humedad" and the time of reading, so fields without a size of their own get that width.
const wxSize StandardFieldSize(100, wxDefaultCoord);

// The layout's pixels were drawn at 96 dpi with the desktop's normal text size. `scale` follows
// the desktop's text size; FromDIP adds what the monitor's DPI asks for where the toolkit leaves
// that to the program (Windows), and is no change where the toolkit scales by itself (GTK).
struct ScaledLayout {
    wxWindow* frame;
    double scale;

    wxPoint At(int x, int y) const
    {
        return frame->FromDIP(wxPoint(Scaled(x, scale), Scaled(y, scale)));
    }
    wxSize Sized(wxSize design) const
    {
        return frame->FromDIP(wxSize(Scaled(design.x, scale), Scaled(design.y, scale)));
    }
};

wxFont LabelFont(int pointSize, wxFontWeight weight)
{
    return wxFont(pointSize, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, weight, false, "Sans",
                  wxFONTENCODING_DEFAULT);
}

// GTK sizes a label for the font it has at creation, and still reports that size right after a
// larger font is set; the window's labels are meant to fit their text, so measure it ourselves.
void FitLabel(wxStaticText* label)
{
    wxClientDC dc(label);
    dc.SetFont(label->GetFont());
    wxSize size = dc.GetMultiLineTextExtent(label->GetLabel());
    size.IncTo(label->GetBestSize());
    label->SetSize(size);
}

// A field without a height of its own gets the toolkit's height for the font it had when it was
// created, which fits the layout's own font at the normal text size. Larger text needs at least
// the line of its own font and the field's one-pixel border above and below.
void FitFieldHeight(wxTextCtrl* field)
{
    const int needed = field->GetCharHeight() + 2;
    if (field->GetSize().y < needed)
        field->SetSize(wxSize(wxDefaultCoord, needed));
}

// `design` where it is readable on the field's own background, or the nearest shade of its hue
// that is (a dark theme's fields would hide the layout's dark red and dark blue).
wxColour ReadableOnField(const wxColour& design, wxTextCtrl* field)
{
    const wxColour background = field->GetBackgroundColour();
    if (!background.IsOk())
        return design;
    const Rgb shown = ReadableOn({design.Red(), design.Green(), design.Blue()},
                                 {background.Red(), background.Green(), background.Blue()});
    return wxColour(shown.r, shown.g, shown.b);
}

} // namespace

wxBEGIN_EVENT_TABLE(wxclimaR7Frame, wxFrame) wxEND_EVENT_TABLE()

    wxclimaR7Frame::wxclimaR7Frame(wxWindow* parent, wxWindowID id)
{
    ApplyPlatformLook();
    Create(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
           "id");
    const ScaledLayout layout{this, DesktopTextScale()};
    SetClientSize(layout.Sized(ClientSize));

    HumidityField = new wxTextCtrl(this, ID_TEXTCTRL1, _("humedad"), layout.At(160, 192),
                                   layout.Sized(StandardFieldSize), wxTE_RIGHT, wxDefaultValidator,
                                   "ID_TEXTCTRL1");
    HumidityField->SetFont(LabelFont(12, wxFONTWEIGHT_BOLD));
    FitFieldHeight(HumidityField);

    TitleLabel =
        new wxStaticText(this, ID_STATICTEXT6, _("Sensor de temperatura\nModelo prinston\n433 MHz"),
                         layout.At(24, 8), wxDefaultSize, wxALIGN_CENTRE, "ID_STATICTEXT6");
    TitleLabel->SetFont(LabelFont(14, wxFONTWEIGHT_BOLD));
    FitLabel(TitleLabel);

    ClockField = new wxTextCtrl(this, ID_TEXTCTRL11, _("Text"), layout.At(152, 88),
                                layout.Sized(wxSize(98, 24)), wxTE_CENTRE, wxDefaultValidator,
                                "ID_TEXTCTRL11");
    ClockField->SetForegroundColour(ReadableOnField(wxColour(27, 48, 103), ClockField));
    ClockField->SetFont(LabelFont(13, wxFONTWEIGHT_BOLD));

    DateField = new wxTextCtrl(this, ID_TEXTCTRL2, _("Text"), layout.At(16, 88),
                               layout.Sized(wxSize(128, 22)), wxTE_CENTRE, wxDefaultValidator,
                               "ID_TEXTCTRL2");
    DateField->SetForegroundColour(ReadableOnField(wxColour(76, 5, 5), DateField));
    DateField->SetFont(LabelFont(13, wxFONTWEIGHT_BOLD));

    ChannelLabel = new wxStaticText(this, ID_STATICTEXT2, _("Canal"), layout.At(32, 160),
                                    layout.Sized(wxSize(80, 18)), 0, "ID_STATICTEXT2");
    ChannelLabel->SetFont(LabelFont(12, wxFONTWEIGHT_BOLD));
    FitLabel(ChannelLabel);

    TemperatureField = new wxTextCtrl(this, ID_TEXTCTRL3, _("--"), layout.At(120, 152),
                                      layout.Sized(wxSize(136, 24)), wxTE_RIGHT, wxDefaultValidator,
                                      "ID_TEXTCTRL3");
    TemperatureField->SetFont(LabelFont(16, wxFONTWEIGHT_NORMAL));

    ReadingTimeField = new wxTextCtrl(this, ID_TEXTCTRL6, _("time"), layout.At(160, 224),
                                      layout.Sized(StandardFieldSize), wxTE_RIGHT,
                                      wxDefaultValidator, "ID_TEXTCTRL6");
    ReadingTimeField->SetFont(LabelFont(12, wxFONTWEIGHT_BOLD));
    FitFieldHeight(ReadingTimeField);

    PortStatusField =
        new wxTextCtrl(this, ID_TEXTCTRL9, _("--"), layout.At(136, 272),
                       layout.Sized(wxSize(128, 22)), 0, wxDefaultValidator, "ID_TEXTCTRL9");
    PortStatusField->SetFont(LabelFont(8, wxFONTWEIGHT_NORMAL));

    RawLineField =
        new wxTextCtrl(this, ID_TEXTCTRL10, _("--"), layout.At(8, 312),
                       layout.Sized(wxSize(256, 22)), 0, wxDefaultValidator, "ID_TEXTCTRL10");
    RawLineField->SetFont(LabelFont(8, wxFONTWEIGHT_NORMAL));

    CreditsLabel =
        new wxStaticText(this, ID_STATICTEXT5, _("www.sensor433.example\nlab.example.org"),
                         layout.At(64, 120), wxDefaultSize, 0, "ID_STATICTEXT5");
    CreditsLabel->SetFont(LabelFont(7, wxFONTWEIGHT_NORMAL));
    FitLabel(CreditsLabel);

    const wxString ports[] = {_("Select Serial"), _("com1"), _("com2"),
                              _("com3"),          _("com4"), _("com5")};
    PortList = new wxComboBox(this, ID_COMBOBOX1, wxEmptyString, layout.At(8, 272),
                              layout.Sized(wxSize(123, 27)), WXSIZEOF(ports), ports, wxCB_DROPDOWN,
                              wxDefaultValidator, "comboBox");
    PortList->SetSelection(0);
    ReportRepeatedPicks(PortList);

    PollTimer.SetOwner(this, ID_TIMER1);
    PollTimer.Start(PollPeriodMs, wxTIMER_CONTINUOUS);

    Connect(ID_TIMER1, wxEVT_TIMER, wxTimerEventHandler(wxclimaR7Frame::OnPollTimer));
    Connect(ID_COMBOBOX1, wxEVT_COMMAND_COMBOBOX_SELECTED,
            wxCommandEventHandler(wxclimaR7Frame::OnPortSelect));
}

wxclimaR7Frame::~wxclimaR7Frame() = default;
