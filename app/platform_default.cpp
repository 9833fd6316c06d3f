// Platforms whose native controls need no adjustment.
#include "app/main_frame.h"

void ApplyPlatformLook() {}

void ReportRepeatedPicks(wxComboBox*) {}

// No accessibility layer of theirs is known here, so there is nowhere to put the names.
void SetAccessibleName(wxWindow*, const wxString&) {}
