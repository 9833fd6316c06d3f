// The application: builds the main window and hands everything else to the toolkit's loop.
#include "app/main_frame.h"

#include <wx/app.h>
#include <wx/image.h>

#include <cstdio>

class MiAplicacion : public wxApp
{
  public:
    // The toolkit's class name for the program is the id of its desktop entry, under which the
    // desktop finds its launcher and its icon (the GTK port hands it on as the Wayland app_id
    // and the X11 WM_CLASS). The application name, which message boxes show, stays as it is.
    MiAplicacion() { SetClassName(SENSOR433_APP_ID); }

    bool OnInit() override;
};

wxIMPLEMENT_APP(MiAplicacion);

bool MiAplicacion::OnInit()
{
    // Diagnostics are read from a pipe or a file; without this, stdio would hold them back
    // until exit, and a killed process would lose them.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    // The base class's OnInit is not called: the program takes no command-line options.
    wxInitAllImageHandlers();
    wxclimaR7Frame* frame = new wxclimaR7Frame(nullptr, -1);
    frame->Show();
    return true;
}
