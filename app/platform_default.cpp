// Platforms whose native controls need no adjustment.
#include "app/main_frame.h"

void ApplyPlatformLook() {}

void ReportRepeatedPicks(wxComboBox*) {}

// Text follows the monitor's DPI here, which the window applies through FromDIP.
double DesktopTextScale()
{
    return 1.0;
}

// Text follows the monitor's DPI, and the toolkit reports a window's move to a monitor of
// another DPI; it rescales the controls' fonts but leaves their places to the program.
void FollowDesktopScale(wxWindow* window, std::function<void()> changed)
{
    window->Bind(wxEVT_DPI_CHANGED, [changed](wxDPIChangedEvent& event) {
        changed();
        event.Skip();
    });
}

void FollowDesktopTheme(wxWindow* window, std::function<void()> changed)
{
    window->Bind(wxEVT_SYS_COLOUR_CHANGED, [changed](wxSysColourChangedEvent& event) {
        changed();
        event.Skip();
    });
}

wxColour FieldBackground(wxTextCtrl* field)
{
    return field->GetBackgroundColour();
}
