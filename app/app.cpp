// The application: builds the main window and hands everything else to the toolkit's loop.
#include "app/main_frame.h"
#include "app/platform.h"
#include "serial/serial.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/modalhook.h>

#include <csignal>
#include <cstdio>

class MiAplicacion : public wxApp
{
  public:
    // The toolkit's class name for the program is the id of its desktop entry, under which the
    // desktop finds its launcher and its icon (the GTK port hands it on as the Wayland app_id
    // and the X11 WM_CLASS). The application name, which message boxes show, stays as it is.
    MiAplicacion() { SetClassName(SENSOR433_APP_ID); }

    bool OnInit() override;
    int OnExit() override;
};

wxIMPLEMENT_APP(MiAplicacion);

namespace
{

// The modal box on the screen, if any: a request to end the program must end it first, or the
// box's own loop would keep the program running.
class ModalBoxes : public wxModalDialogHook
{
  public:
    wxDialog* Shown() const { return shown_; }

  protected:
    int Enter(wxDialog* box) override
    {
        shown_ = box;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { shown_ = nullptr; }

  private:
    wxDialog* shown_ = nullptr;
};
ModalBoxes modalBoxes;

void CloseMainWindow()
{
    if (wxWindow* window = wxTheApp->GetTopWindow())
        window->Close(true);
    else
        wxTheApp->ExitMainLoop();
}

// A request to end (kill, Ctrl-C, the terminal closing) is taken as the user closing the window,
// so that the program ends the one way that gives the port back. The toolkit calls this from its
// loop, not from the signal itself.
void CloseOnSignal(int)
{
    if (wxDialog* box = modalBoxes.Shown()) {
        EndModalBox(box);
        wxTheApp->CallAfter([] { CloseMainWindow(); });
    } else {
        CloseMainWindow();
    }
}

} // namespace

bool MiAplicacion::OnInit()
{
    // Diagnostics are read from a pipe or a file; without this, stdio would hold them back
    // until exit, and a killed process would lose them.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    // The base class's OnInit is not called: the program takes no command-line options.
    wxInitAllImageHandlers();
    wxclimaR7Frame* frame = new wxclimaR7Frame(nullptr, -1);
    frame->Show();
#ifdef __UNIX__
    modalBoxes.Register();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        SetSignalHandler(signal, CloseOnSignal);
#endif
    return true;
}

// The port is given back as it was found: its settings, its exclusive use, its lock. Left to the
// end of the process, a line that outlives it (a console server, a pseudo-terminal) would stay
// raw and closed to everyone else.
int MiAplicacion::OnExit()
{
    SerialClose();
    return wxApp::OnExit();
}
