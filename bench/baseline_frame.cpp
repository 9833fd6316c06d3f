// The baseline for the program's start-up time, idle CPU and memory: a frame with the same
// eleven controls at the same places, and the same 50 ms timer, whose handler does nothing.
// Whatever the program costs beyond this is its own.
//
// With --clock, every 21st tick also writes the date and the time into their fields, as the
// program does (the window must show both): what remains between the program and this is the
// rest of its idle work.
#include "app/port_list.h"

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/datetime.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

namespace
{

wxFont Font(int pointSize, wxFontWeight weight)
{
    return wxFont(pointSize, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, weight, false, "Sans");
}

class BaselineFrame : public wxFrame
{
  public:
    explicit BaselineFrame(bool clock) : wxFrame(nullptr, wxID_ANY, wxEmptyString)
    {
        SetClientSize(274, 352);
        const wxSize standard(100, wxDefaultCoord);
        Field("humedad", {160, 192}, standard, wxTE_RIGHT, Font(12, wxFONTWEIGHT_BOLD));
        Label("Sensor de temperatura\nModelo prinston\n433 MHz", {24, 8}, wxALIGN_CENTRE,
              Font(14, wxFONTWEIGHT_BOLD));
        wxTextCtrl* clockField =
            Field("Text", {152, 88}, {98, 24}, wxTE_CENTRE, Font(13, wxFONTWEIGHT_BOLD));
        wxTextCtrl* dateField =
            Field("Text", {16, 88}, {128, 22}, wxTE_CENTRE, Font(13, wxFONTWEIGHT_BOLD));
        Label("Canal", {32, 160}, 0, Font(12, wxFONTWEIGHT_BOLD));
        Field("--", {120, 152}, {136, 24}, wxTE_RIGHT, Font(16, wxFONTWEIGHT_NORMAL));
        Field("time", {160, 224}, standard, wxTE_RIGHT, Font(12, wxFONTWEIGHT_BOLD));
        Field("--", {136, 272}, {128, 22}, 0, Font(8, wxFONTWEIGHT_NORMAL));
        Field("--", {8, 312}, {256, 22}, 0, Font(8, wxFONTWEIGHT_NORMAL));
        Label("www.sensor433.example\nlab.example.org", {64, 120}, 0, Font(7, wxFONTWEIGHT_NORMAL));
        wxString ports[PortListSize];
        for (size_t i = 0; i < PortListSize; ++i)
            ports[i] = PortListEntries[i];
        auto* list = new wxComboBox(this, wxID_ANY, wxEmptyString, {8, 272}, {123, 27},
                                    PortListSize, ports, wxCB_DROPDOWN);
        list->SetSelection(0);

        if (clock) {
            timer_.Bind(wxEVT_TIMER, [clockField, dateField, ticks = 0](wxTimerEvent&) mutable {
                if (++ticks % 21 == 0) {
                    const wxDateTime now = wxDateTime::Now();
                    dateField->SetValue(now.Format("%d/%m/%Y"));
                    clockField->SetValue(now.FormatISOTime());
                }
            });
        } else {
            timer_.Bind(wxEVT_TIMER, [](wxTimerEvent&) {});
        }
        timer_.Start(50, wxTIMER_CONTINUOUS);
    }

  private:
    wxTextCtrl* Field(const char* text, wxPoint at, wxSize size, long style, const wxFont& font)
    {
        auto* field = new wxTextCtrl(this, wxID_ANY, text, at, size, style);
        field->SetFont(font);
        return field;
    }
    void Label(const char* text, wxPoint at, long style, const wxFont& font)
    {
        (new wxStaticText(this, wxID_ANY, text, at, wxDefaultSize, style))->SetFont(font);
    }

    wxTimer timer_;
};

class BaselineApp : public wxApp
{
  public:
    bool OnInit() override
    {
        (new BaselineFrame(argc > 1 && argv[1] == wxString("--clock")))->Show();
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(BaselineApp);
