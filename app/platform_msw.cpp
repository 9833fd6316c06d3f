// What the Windows port needs beyond the toolkit's defaults.
#include "app/platform.h"

#include <wx/access.h>
#include <wx/app.h>
#include <wx/fontenum.h>
#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#if !wxUSE_ACCESSIBILITY
#error "the toolkit must be built with its accessibility support (configure's default)"
#endif

namespace
{

// Answers a screen reader's question for the control's name; every other question about the
// control, its role and its text included, goes to Windows' standard description of it. Without
// this the toolkit would answer with the control's window name, such as "ID_TEXTCTRL1".
class NamedAccessible : public wxAccessible
{
  public:
    NamedAccessible(wxWindow* control, const wxString& name) : wxAccessible(control), Name(name) {}

    wxAccStatus GetName(int childId, wxString* name) override
    {
        if (childId != wxACC_SELF)
            return wxACC_NOT_IMPLEMENTED;
        *name = Name;
        return wxACC_OK;
    }

  private:
    wxString Name;
};

} // namespace

// Windows' own controls show their texts whole at the window's sizes and report every pick. The
// window's icon, in its title bar, the task bar and Alt+Tab, is the program's own from its
// resources (sensor433.rc), at every size that it holds; it is set once the window exists.
void ApplyPlatformLook()
{
    static bool applied = false;
    if (applied)
        return;
    applied = true;
    wxTheApp->CallAfter([] {
        // A program without the icon (the tests) keeps the default one, silently.
        wxLogNull quiet;
        const wxIconBundle icons("aaaa_sensor433", nullptr);
        if (!icons.IsOk())
            return;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* top = wxDynamicCast(window, wxTopLevelWindow))
                top->SetIcons(icons);
    });
}

void ReportRepeatedPicks(wxComboBox*) {}

void SetAccessibleName(wxWindow* control, const wxString& name)
{
    // The control owns its accessible object from here on.
    control->SetAccessible(new NamedAccessible(control, name));
}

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

// Windows has no face called "Sans", and its font mapper, asked for a face it lacks, may pick any
// face it judges near (Wine, for one, takes a wider one that cuts the clock's last digit). Arial
// comes with every Windows and is the face that the sans-serif family stands for there.
wxString SansFaceName(const wxString& face)
{
    return wxFontEnumerator::IsValidFacename(face) ? face : wxString("Arial");
}

// The font itself says how large its text is: the toolkit adjusts it to a new DPI before the
// window hears of the change.
wxSize LineExtent(const wxWindow& window, const wxString& line, const wxFont& font)
{
    int width = 0, height = 0;
    window.GetTextExtent(line, &width, &height, nullptr, nullptr, &font);
    return wxSize(width, height);
}

// Windows draws a glyph's smoothed edge up to a pixel past the width it measures for the text,
// and a label cuts what falls outside it (the last "e" of the credits lost a column at 125 %):
// room for that pixel, and one more so that no glyph ever touches the cut.
int TextOverhang(const wxWindow* window)
{
    return window->FromDIP(2);
}

void EndModalBox(wxDialog* box)
{
    box->EndModal(wxID_CANCEL);
}
