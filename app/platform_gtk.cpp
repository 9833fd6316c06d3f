// What the GTK port needs beyond the toolkit's defaults.
#include "app/appearance.h"
#include "app/platform.h"

#include <wx/app.h>
#include <wx/fontutil.h>

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

namespace
{

// A dock ties a window to its launcher by the desktop entry's name: on Wayland the window's
// app_id, which GTK takes from the program name, must be the entry's id; on X11 the desktop
// matches the WM_CLASS with the entry's StartupWMClass or its name. Its instance half is the
// program name too, and its class half the program class, which the toolkit sets from the
// application's display name as it makes each top-level window. So both are the id, from before
// the first window: GTK reads them as it creates a window. (The program name is also the name
// under which a screen reader finds the application.) The window's icon comes from the icon
// theme under the same name (the package installs it there), so it follows the theme and its
// sizes like any other program's.
void TieToDesktopEntry()
{
    const wxString id = wxTheApp->GetClassName();
    if (id.empty())
        return;
    g_set_prgname(id.utf8_str());
    wxTheApp->SetAppDisplayName(id);
    gtk_window_set_default_icon_name(id.utf8_str());
}

} // namespace

// GTK's default theme pads text fields and the combo box's button for touch-sized controls; the
// window places its fields at fixed sizes that leave room for their text only with the slim
// margins of a classic desktop field. Slimmer margins keep every text whole at those sizes.
void ApplyPlatformLook()
{
    static bool applied = false;
    if (applied)
        return;
    applied = true;
    // Here because this runs before the program's first window is made.
    TieToDesktopEntry();

    static const char css[] = "entry { padding-left: 3px; padding-right: 3px; }\n"
                              "combobox button { padding-left: 2px; padding-right: 2px; }\n";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// A GTK combo box reports a pick only when it changes the active entry, so picking the entry
// that is already selected (to reopen a port after plugging its receiver back in) would do
// nothing. While the list is open no entry is active, so that any pick is a change; when the
// list closes without a pick, the entry that was selected is selected again, silently. The
// close-up arrives before the pick's own event, hence the check after the pending events.
void ReportRepeatedPicks(wxComboBox* list)
{
    auto selected = std::make_shared<int>(wxNOT_FOUND);
    list->Bind(wxEVT_COMBOBOX_DROPDOWN, [list, selected](wxCommandEvent& event) {
        *selected = list->GetSelection();
        list->SetSelection(wxNOT_FOUND);
        event.Skip();
    });
    list->Bind(wxEVT_COMBOBOX_CLOSEUP, [list, selected](wxCommandEvent& event) {
        list->CallAfter([list, selected] {
            if (list->GetSelection() == wxNOT_FOUND)
                list->SetSelection(*selected);
        });
        event.Skip();
    });
}

// wxWidgets' GTK port has no accessibility support of its own, so the names go straight to the
// controls' ATK objects, which GTK hands to the screen reader. A combo box with an edit field is
// two widgets, and the screen reader reads whichever has the focus: both get the name.
void SetAccessibleName(wxWindow* control, const wxString& name)
{
    GtkWidget* widget = control->GetHandle();
    atk_object_set_name(gtk_widget_get_accessible(widget), name.utf8_str());
    if (GTK_IS_COMBO_BOX(widget) && gtk_combo_box_get_has_entry(GTK_COMBO_BOX(widget))) {
        GtkWidget* entry = gtk_bin_get_child(GTK_BIN(widget));
        atk_object_set_name(gtk_widget_get_accessible(entry), name.utf8_str());
    }
}

// GTK renders every font at the screen's resolution, which folds in the X server's Xft.dpi, the
// desktop's text scaling and GDK_DPI_SCALE; GDK_SCALE's whole-number scaling is outside it, as
// GTK applies that to the whole window by itself. Unset (-1): Pango's own 96 dpi.
double DesktopTextScale()
{
    constexpr double designDpi = 96;
    return LayoutScale(gdk_screen_get_resolution(gdk_screen_get_default()), designDpi);
}

namespace
{

// Calls `changed` on each change of one of GTK's settings while `window` exists. The settings
// outlive the window, hence the disconnection when the window goes.
void FollowSetting(wxWindow* window, const char* setting, std::function<void()> changed)
{
    GtkSettings* settings = gtk_settings_get_default();
    const auto call = [](GObject*, GParamSpec*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
    };
    const auto release = [](gpointer data, GClosure*) {
        delete static_cast<std::function<void()>*>(data);
    };
    const std::string signal = std::string("notify::") + setting;
    const gulong handler = g_signal_connect_data(settings, signal.c_str(), G_CALLBACK(+call),
                                                 new std::function<void()>(std::move(changed)),
                                                 release, GConnectFlags(0));
    window->Bind(wxEVT_DESTROY, [window, settings, handler](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == window)
            g_signal_handler_disconnect(settings, handler);
        event.Skip();
    });
}

} // namespace

// GTK takes a new text size (GNOME's "Large Text", a new Xft.dpi) from its gtk-xft-dpi setting.
void FollowDesktopScale(wxWindow* window, std::function<void()> changed)
{
    FollowSetting(window, "gtk-xft-dpi", std::move(changed));
}

// A desktop switches its applications to a dark look with either setting. The toolkit itself
// reports only the first, and before that keeps the field colours of the theme it had.
void FollowDesktopTheme(wxWindow* window, std::function<void()> changed)
{
    FollowSetting(window, "gtk-theme-name", changed);
    FollowSetting(window, "gtk-application-prefer-dark-theme", std::move(changed));
}

// Read from a style context of its own for the field's place among the widgets: the field's own
// context passes through the theme's transitions, so that right after a switch it would give a
// colour halfway to the new one.
wxColour FieldBackground(wxTextCtrl* field)
{
    GtkWidget* widget = field->GetHandle();
    GtkStyleContext* context = gtk_style_context_new();
    gtk_style_context_set_screen(context, gtk_widget_get_screen(widget));
    gtk_style_context_set_path(context, gtk_widget_get_path(widget));
    GdkRGBA* colour = nullptr;
    gtk_style_context_get(context, GTK_STATE_FLAG_NORMAL, "background-color", &colour, nullptr);
    g_object_unref(context);
    if (colour == nullptr)
        return wxColour();
    const wxColour background(*colour);
    gdk_rgba_free(colour);
    // A theme that draws its fields with an image rather than a colour leaves this transparent.
    return background.Alpha() == wxALPHA_OPAQUE ? background : wxColour();
}

// Fontconfig resolves "Sans" to the desktop's sans-serif face itself.
wxString SansFaceName(const wxString& face)
{
    return face;
}

// Measured in a Pango context made now for the window: the one that GTK keeps for each widget
// takes a new desktop text size only some time after the change, when the widget's style is
// next brought up to date, and may still have the old one when the window lays itself out anew.
// The context shares the widgets' fonts, which a device context would load a second time.
wxSize LineExtent(const wxWindow& window, const wxString& line, const wxFont& font)
{
    PangoContext* context = gtk_widget_create_pango_context(window.GetHandle());
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font.GetNativeFontInfo()->description);
    pango_layout_set_text(layout, line.utf8_str(), -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    g_object_unref(context);
    return wxSize(width, height);
}

// GTK widens the area that a label draws in to its text's ink by itself.
int TextOverhang(const wxWindow*)
{
    return 0;
}

void EndModalBox(wxDialog* box)
{
    // A message box runs GTK's own dialog loop, which only a response ends.
    GtkWidget* widget = box->GetHandle();
    if (widget != nullptr && GTK_IS_DIALOG(widget))
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    else
        box->EndModal(wxID_CANCEL);
}
