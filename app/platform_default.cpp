// Platforms whose native controls need no adjustment.
#include "app/main_frame.h"

void ApplyPlatformLook() {}

void ReportRepeatedPicks(wxComboBox*) {}

void SetAccessibleName(wxWindow*, const wxString&) {}
