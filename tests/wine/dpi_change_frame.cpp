// The program's window, moved from monitor to monitor of another DPI on command, for
// dpi_test.sh: Wine gives every monitor the one DPI it starts with, so the move is made here as
// the toolkit makes it when Windows reports one. The frame answers with the DPI it has been
// moved to; the toolkit then rescales the controls' fonts and tells the frame
// (wxEVT_DPI_CHANGED), and the window lays itself out again.
//
// Reads one DPI per line on standard input. After each move, once the window has laid itself
// out again, prints "placed at N dpi". Closes the window at the end of the input.
#include "app/main_frame.h"

#include <wx/app.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace
{

class MovedFrame : public wxclimaR7Frame
{
  public:
    MovedFrame() : wxclimaR7Frame(nullptr, -1) {}

    wxSize GetDPI() const override { return dpi_.IsFullySpecified() ? dpi_ : wxFrame::GetDPI(); }

    void MoveTo(int dpi)
    {
        const wxSize from = GetDPI();
        dpi_ = wxSize(dpi, dpi);
        MSWUpdateOnDPIChange(from, dpi_);
        // After the window's own work for the change, which it does once the event is over.
        CallAfter([dpi] { std::printf("placed at %d dpi\n", dpi); });
    }

  private:
    wxSize dpi_ = wxDefaultSize;
};

class DpiChangeApp : public wxApp
{
  public:
    bool OnInit() override
    {
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        auto* frame = new MovedFrame;
        frame->Show();
        std::thread([frame] {
            std::string line;
            while (std::getline(std::cin, line))
                frame->CallAfter([frame, dpi = std::stoi(line)] { frame->MoveTo(dpi); });
            frame->CallAfter([frame] { frame->Close(); });
        }).detach();
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(DpiChangeApp);
