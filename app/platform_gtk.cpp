// What the GTK port needs beyond the toolkit's defaults.
#include "app/main_frame.h"

#include <gtk/gtk.h>

#include <memory>

// GTK's default theme pads text fields and the combo box's button for touch-sized controls; the
// window places its fields at fixed sizes that leave room for their text only with the slim
// margins of a classic desktop field. Slimmer margins keep every text whole at those sizes.
void ApplyPlatformLook()
{
    static bool applied = false;
    if (applied)
        return;
    applied = true;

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
