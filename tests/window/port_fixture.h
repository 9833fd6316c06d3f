// A main window with a pseudo-terminal reachable as its com1, and what a test does with them.
#pragma once

#include "reception/receiver_format.h"
#include "tests/serial/pty_rig.h"
#include "tests/window/window_test.h"

#include <string>

// A sensor line as the receiver prints it: each field at its offset, blanks in between.
inline std::string SensorLine(int channel, int tenths, int humidity, int flags)
{
    std::string line = std::string(SensorPrefix) + "," + std::to_string(channel) + ",";
    line.resize(TemperatureOffset, ' ');
    line += std::to_string(tenths) + ",";
    line.resize(HumidityOffset, ' ');
    line += std::to_string(humidity) + ",";
    line.resize(FlagsOffset, ' ');
    return line + std::to_string(flags) + LineEnd;
}

// One radio transmission: the receiver prints the sensor's frame six times over.
inline std::string Transmission(int channel, int tenths, int humidity, int flags = ValidFlags)
{
    std::string bytes;
    for (int i = 0; i < 6; ++i)
        bytes += SensorLine(channel, tenths, humidity, flags);
    return bytes;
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
