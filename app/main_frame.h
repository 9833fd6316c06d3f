// The program's only window. Its constructor builds every control, places each where the fixed
// layout has it and starts the poll timer; the serial and reception modules implement its three
// handlers.
#pragma once

#include "reception/timing.h"

#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>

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

// Adjusts the platform's theme so that the window's fixed-size fields show their texts whole.
void ApplyPlatformLook();
// Makes picking the entry that is already selected report a selection, as a user expects.
void ReportRepeatedPicks(wxComboBox* list);
// Sets the name that screen readers announce for a control; nothing shows on the screen.
void SetAccessibleName(wxWindow* control, const wxString& name);

struct LineDisplay;

// How much larger than the layout's 96 dpi the desktop renders text at present: 1 at the normal
// text size, 1.25 with "Large Text", never below 1 (see LayoutScale). Where the toolkit leaves
// the monitor's DPI to the program, that part is not included: FromDIP applies it.
double DesktopTextScale();
// Calls `changed` whenever, while `window` exists, the desktop's text scale or the DPI of the
// monitor that shows `window` changes.
void FollowDesktopScale(wxWindow* window, std::function<void()> changed);
// Calls `changed` whenever, while `window` exists, the desktop switches to another theme or
// colour scheme (a dark one, say).
void FollowDesktopTheme(wxWindow* window, std::function<void()> changed);
// The colour that `field` is drawn on at present; not IsOk() where it is not a plain colour.
wxColour FieldBackground(wxTextCtrl* field);
// The face name to ask the platform for where the layout names the sans-serif face `face`:
// `face` itself where the platform has that face or finds its own substitute for it; else the
// platform's standard sans-serif face.
wxString SansFaceName(const wxString& face);
// The width and height of one line of text in `font`, as `window` would draw it with the text
// size that the desktop has now.
wxSize LineExtent(const wxWindow& window, const wxString& line, const wxFont& font);
// The pixels by which the platform may draw the last glyph of a text in `window` past the width
// it measures for that text: 0 where it never does.
int TextOverhang(const wxWindow* window);
// Ends the modal box `box` as its Cancel would, whatever loop the platform runs it in.
void EndModalBox(wxDialog* box);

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
