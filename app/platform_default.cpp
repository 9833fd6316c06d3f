// Platforms whose native controls need no adjustment.
#include "app/platform.h"

void ApplyPlatformLook() {}

void ReportRepeatedPicks(wxComboBox*) {}

// No accessibility layer of theirs is known here, so there is nowhere to put the names.
void SetAccessibleName(wxWindow*, const wxString&) {}

// Nothing of the desktop's text size or theme is known here: the window stays as drawn.
double DesktopTextScale()
{
    return 1.0;
}

void FollowDesktopScale(wxWindow*, std::function<void()>) {}

void FollowDesktopTheme(wxWindow*, std::function<void()>) {}

wxColour FieldBackground(wxTextCtrl* field)
{
    return field->GetBackgroundColour();
}

wxString SansFaceName(const wxString& face)
{
    return face;
}

wxSize LineExtent(const wxWindow& window, const wxString& line, const wxFont& font)
{
    int width = 0, height = 0;
    window.GetTextExtent(line, &width, &height, nullptr, nullptr, &font);
    return wxSize(width, height);
}

int TextOverhang(const wxWindow*)
{
    return 0;
}

void EndModalBox(wxDialog* box)
{
    box->EndModal(wxID_CANCEL);
}
