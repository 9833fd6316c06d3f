// Support for tests that run the real window inside a wx application under an X server.
#pragma once

#include "app/main_frame.h"
#include "reception/reception.h"
#include "serial/chosen_port.h"
#include "serial/serial.h"

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <vector>

// Lets the toolkit deliver events (timer ticks included) until `done` holds or `timeoutMs`
// passes. Returns whether `done` held. Never a single yield: events arrive in their own time.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// Lets the toolkit run for `ms` milliseconds.
void RunFor(int ms);

// Counts the ticks of a window's poll timer, alongside the window's own handler. Polls and clock
// refreshes come every so many ticks, and a busy machine stretches the time between ticks, so a
// test that expects a number of polls waits for ticks, not for milliseconds.
class TickCounter
{
  public:
    explicit TickCounter(wxWindow* window);
    ~TickCounter();
    int Ticks() const { return ticks_; }
    // Lets the toolkit run until `count` more ticks have come (at most 60 s); false on time-out.
    bool RunTicks(int count);

  private:
    void OnTick(wxTimerEvent& event);
    wxWindow* window_;
    int ticks_ = 0;
};

// Answers modal message boxes instead of showing them, as the toolkit's own wxTEST_DIALOG does:
// a test announces each box it expects, in order, before the action that shows it. A box that
// was not announced, or that says something else, fails the test and is cancelled; a box
// announced but never shown fails it when the test ends (CheckAllShown).
class ExpectedDialogs : public wxModalDialogHook
{
  public:
    ExpectedDialogs() { Register(); }
    ~ExpectedDialogs() override { Unregister(); }

    // The next box: its message, caption and style (buttons and icon); answered with OK.
    void Expect(const wxString& message, const wxString& caption, long style);
    void CheckAllShown();

    // While set, each box stays up until it holds, letting the toolkit run meanwhile as a box's
    // own event loop does (timer ticks included); at most 60 s.
    std::function<bool()> holdUntil;

  protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

  private:
    struct Box {
        wxString message;
        wxString caption;
        long style;
    };
    std::vector<Box> expected_;
    size_t shown_ = 0;
};

// A fresh main window for each test, shown and destroyed again; only expected modal dialogs may
// appear.
class FrameTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The program's state is global; start each test as the program starts, also when
        // several tests run in one process.
        SerialClose();
        ResetChosenPort();
        ResetReception();

        frame = new wxclimaR7Frame(nullptr, -1);
        frame->Show();
        WaitFor([&] { return frame->IsShownOnScreen(); }, 2000);
    }
    void TearDown() override
    {
        dialogs.CheckAllShown();
        frame->Destroy();
        RunFor(20);
    }

    ExpectedDialogs dialogs;
    wxclimaR7Frame* frame = nullptr;
};
