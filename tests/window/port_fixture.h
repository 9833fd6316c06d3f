// A main window with a pseudo-terminal reachable as its com1, and what a test does with them.
#pragma once

#include "reception/sensor_line.h"
#include "tests/serial/pty_rig.h"
#include "tests/window/window_test.h"

#include <string>

// The shared encoder under the short names the window tests use.
inline std::string SensorLine(int channel, int tenths, int humidity, int flags)
{
    return FormatSensorLine(channel, tenths, humidity, flags);
}
inline std::string Transmission(int channel, int tenths, int humidity, int flags = ValidFlags)
{
    return FormatTransmission(channel, tenths, humidity, flags);
}

class PortWindowTest : public FrameTest
{
  protected:
    // Picks a list entry as the toolkit reports a user's pick; returns what was printed.
    std::string Pick(int entry)
    {
        return CaptureStdout([&] {
            frame->PortList->SetSelection(entry);
            wxCommandEvent event(wxEVT_COMBOBOX, frame->PortList->GetId());
            event.SetEventObject(frame->PortList);
            event.SetInt(entry);
            event.SetString(frame->PortList->GetString(entry));
            frame->PortList->GetEventHandler()->ProcessEvent(event);
        });
    }

    bool Shows(wxTextCtrl* field, const char* utf8, int timeoutMs = 3000)
    {
        const wxString expected = wxString::FromUTF8(utf8);
        return WaitFor([&] { return field->GetValue() == expected; }, timeoutMs);
    }

    PortRig rig{"com1"};
};
