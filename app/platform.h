// What each toolkit port does its own way: the theme, accessible names, the desktop's text size
// and theme, and measuring text. One file a port implements them (platform_*.cpp).
#pragma once

#include <wx/colour.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <functional>

// Adjusts the platform's theme so that the window's fixed-size fields show their texts whole.
void ApplyPlatformLook();
// Makes picking the entry that is already selected report a selection, as a user expects.
void ReportRepeatedPicks(wxComboBox* list);
// Sets the name that screen readers announce for a control; nothing shows on the screen.
void SetAccessibleName(wxWindow* control, const wxString& name);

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
