// The program's only window. Its constructor builds every control, places each where the fixed
// layout has it and starts the poll timer; the serial and reception modules implement its three
// handlers.
#pragma once

#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

// Window ids, in creation order.
enum {
    ID_TEXTCTRL1 = 1001, // HumidityField
    ID_STATICTEXT6,      // TitleLabel
    ID_TEXTCTRL11,       // ClockField
    ID_TEXTCTRL2,        // DateField
    ID_STATICTEXT2,      // ChannelLabel
    ID_TEXTCTRL3,        // TemperatureField
    ID_TEXTCTRL6,        // ReadingTimeField
    ID_TEXTCTRL9,        // PortStatusField
    ID_TEXTCTRL10,       // RawLineField
    ID_STATICTEXT5,      // CreditsLabel
    ID_COMBOBOX1,        // PortList
    ID_TIMER1,           // PollTimer
};

struct LineDisplay;

class wxclimaR7Frame : public wxFrame
{
  public:
    wxclimaR7Frame(wxWindow* parent, wxWindowID id);
    ~wxclimaR7Frame() override;

    // Controls, by role. The frame owns them; these pointers never change.
    wxStaticText* ChannelLabel;
    wxStaticText* TitleLabel;
    wxTextCtrl* ReadingTimeField;
    wxStaticText* CreditsLabel;
    wxTextCtrl* DateField;
    wxComboBox* PortList;
    wxTextCtrl* HumidityField;
    wxTextCtrl* PortStatusField;
    wxTextCtrl* TemperatureField;
    wxTextCtrl* RawLineField;
    wxTextCtrl* ClockField;
    wxTimer PollTimer;

    // Port list selection: closes the port held so far and opens the chosen one.
    void OnPortSelect(wxCommandEvent& event);
    // Every 50 ms: polls an open port every 11th tick, refreshes the date and clock every 21st.
    void OnPollTimer(wxTimerEvent& event);
    // Shows the reading of the sensor line being handled, once the repeat filter lets it
    // through.
    void ShowReading();

  private:
    // Moves what one polled line puts on the screen into the controls.
    void ShowLine(const LineDisplay& line);
    // The sensor line that ShowReading shows; set only while ShowLine runs.
    const LineDisplay* ReceivedLine = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Names each text field and the port list for screen readers, in the window's language.
void NameControlsForScreenReaders(wxclimaR7Frame& frame);
