#include "app/main_frame.h"

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/intl.h>

namespace
{

const wxSize ClientSize(274, 352);
// The layout was drawn for a standard field width of 100 pixels; GTK's own is narrower and would
// cut "humedad" and the time of reading, so fields without a size of their own get that width.
const wxSize StandardFieldSize(100, wxDefaultCoord);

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

} // namespace

wxBEGIN_EVENT_TABLE(wxclimaR7Frame, wxFrame)
wxEND_EVENT_TABLE()

wxclimaR7Frame::wxclimaR7Frame(wxWindow* parent, wxWindowID id)
{
    ApplyPlatformLook();
    Create(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
           "id");
    SetClientSize(ClientSize);

    HumidityField =
        new wxTextCtrl(this, ID_TEXTCTRL1, _("humedad"), wxPoint(160, 192), StandardFieldSize,
                       wxTE_RIGHT, wxDefaultValidator, "ID_TEXTCTRL1");
    HumidityField->SetFont(LabelFont(12, wxFONTWEIGHT_BOLD));

    TitleLabel =
        new wxStaticText(this, ID_STATICTEXT6, _("Sensor de temperatura\nModelo prinston\n433 MHz"),
                         wxPoint(24, 8), wxDefaultSize, wxALIGN_CENTRE, "ID_STATICTEXT6");
    TitleLabel->SetFont(LabelFont(14, wxFONTWEIGHT_BOLD));
    FitLabel(TitleLabel);

    ClockField = new wxTextCtrl(this, ID_TEXTCTRL11, _("Text"), wxPoint(152, 88), wxSize(98, 24),
                                wxTE_CENTRE, wxDefaultValidator, "ID_TEXTCTRL11");
    ClockField->SetForegroundColour(wxColour(27, 48, 103));
    ClockField->SetFont(LabelFont(13, wxFONTWEIGHT_BOLD));

    DateField = new wxTextCtrl(this, ID_TEXTCTRL2, _("Text"), wxPoint(16, 88), wxSize(128, 22),
                               wxTE_CENTRE, wxDefaultValidator, "ID_TEXTCTRL2");
    DateField->SetForegroundColour(wxColour(76, 5, 5));
    DateField->SetFont(LabelFont(13, wxFONTWEIGHT_BOLD));

    ChannelLabel = new wxStaticText(this, ID_STATICTEXT2, _("Canal"), wxPoint(32, 160),
                                    wxSize(80, 18), 0, "ID_STATICTEXT2");
    ChannelLabel->SetFont(LabelFont(12, wxFONTWEIGHT_BOLD));
    FitLabel(ChannelLabel);

    TemperatureField =
        new wxTextCtrl(this, ID_TEXTCTRL3, _("--"), wxPoint(120, 152), wxSize(136, 24), wxTE_RIGHT,
                       wxDefaultValidator, "ID_TEXTCTRL3");
    TemperatureField->SetFont(LabelFont(16, wxFONTWEIGHT_NORMAL));

    ReadingTimeField =
        new wxTextCtrl(this, ID_TEXTCTRL6, _("time"), wxPoint(160, 224), StandardFieldSize,
                       wxTE_RIGHT, wxDefaultValidator, "ID_TEXTCTRL6");
    ReadingTimeField->SetFont(LabelFont(12, wxFONTWEIGHT_BOLD));

    PortStatusField = new wxTextCtrl(this, ID_TEXTCTRL9, _("--"), wxPoint(136, 272),
                                     wxSize(128, 22), 0, wxDefaultValidator, "ID_TEXTCTRL9");
    PortStatusField->SetFont(LabelFont(8, wxFONTWEIGHT_NORMAL));

    RawLineField = new wxTextCtrl(this, ID_TEXTCTRL10, _("--"), wxPoint(8, 312), wxSize(256, 22), 0,
                                  wxDefaultValidator, "ID_TEXTCTRL10");
    RawLineField->SetFont(LabelFont(8, wxFONTWEIGHT_NORMAL));

    CreditsLabel =
        new wxStaticText(this, ID_STATICTEXT5, _("www.sensor433.example\nlab.example.org"),
                         wxPoint(64, 120), wxDefaultSize, 0, "ID_STATICTEXT5");
    CreditsLabel->SetFont(LabelFont(7, wxFONTWEIGHT_NORMAL));
    FitLabel(CreditsLabel);

    const wxString ports[] = {_("Select Serial"), _("com1"), _("com2"),
                              _("com3"),          _("com4"), _("com5")};
    PortList =
        new wxComboBox(this, ID_COMBOBOX1, wxEmptyString, wxPoint(8, 272), wxSize(123, 27),
                       WXSIZEOF(ports), ports, wxCB_DROPDOWN, wxDefaultValidator, "comboBox");
    PortList->SetSelection(0);
    ReportRepeatedPicks(PortList);
    NameControlsForScreenReaders(*this);

    PollTimer.SetOwner(this, ID_TIMER1);
    PollTimer.Start(PollPeriodMs, wxTIMER_CONTINUOUS);

    Connect(ID_TIMER1, wxEVT_TIMER, wxTimerEventHandler(wxclimaR7Frame::OnPollTimer));
    Connect(ID_COMBOBOX1, wxEVT_COMMAND_COMBOBOX_SELECTED,
            wxCommandEventHandler(wxclimaR7Frame::OnPortSelect));
}

wxclimaR7Frame::~wxclimaR7Frame() = default;
