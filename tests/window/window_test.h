// Support for tests that run the real window inside a wx application under an X server.
#pragma once

#include "app/main_frame.h"
#include "reception/reception.h"
#include "serial/serial.h"

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/string.h>

#include <chrono>
#include <functional>
#include <vector>

// Lets the toolkit deliver events (timer ticks included) until `done` holds or `timeoutMs`
// passes. Returns whether `done` held. Never a single yield: events arrive in their own time.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// Lets the toolkit run for `ms` milliseconds.
void RunFor(int ms);

// Answers every modal dialog with OK instead of showing it, at once or after `holdMs`, and
// remembers what each one said, so that a test can check a message box without a person to dismiss
// it.
class DialogCatcher : public wxModalDialogHook
{
  public:
    struct Seen {
        wxString message;
        wxString caption;
        long style;
    };

    DialogCatcher() { Register(); }
    ~DialogCatcher() override { Unregister(); }

    std::vector<Seen> seen;
    // How long each box stays up before it is answered, letting the toolkit run meanwhile as a
    // box's own event loop does (timer ticks included).
    int holdMs = 0;

  protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
};

// A fresh main window for each test, shown and destroyed again; modal dialogs are caught.
class FrameTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The program's state is global; start each test as the program starts, also when
        // several tests run in one process.
        SerialClose();
        PortOpen = 0;
        PortLost = false;
        ClockCountdown = 5;
        PollCountdown = 10;
        LineAssembly.Reset();
        LastTemperature = 0;
        RepeatCount = 0;

        frame = new wxclimaR7Frame(nullptr, -1);
        frame->Show();
        WaitFor([&] { return frame->IsShownOnScreen(); }, 2000);
    }
    void TearDown() override
    {
        frame->Destroy();
        RunFor(20);
    }

    DialogCatcher dialogs;
    wxclimaR7Frame* frame = nullptr;
};
