// Platforms whose native controls need no adjustment.
#include "app/main_frame.h"

void ApplyPlatformLook() {}

void ReportRepeatedPicks(wxComboBox*) {}

// Text follows the monitor's DPI here, which the window applies through FromDIP.
double DesktopTextScale()
{
    return 1.0;
}
