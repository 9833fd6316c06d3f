// From bytes written to a pseudo-terminal to what the window shows: port selection, the poll
// step, decoding and the repeat filter working together.
#include "reception/reception.h"
#include "serial/serial.h"
#include "tests/case_table.h"
#include "tests/window/console_program.h"
#include "tests/window/port_fixture.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/datetime.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

namespace
{

using EndToEnd = PortWindowTest;

TEST_F(EndToEnd, PickingAPortOpensItAndReadingsReachTheWindow)
{
    EXPECT_EQ(Pick(1), "YES-- com1 \nSI com1\n");
    EXPECT_EQ(frame->PortStatusField->GetValue(), "com1 :9600,8,N,1");
    EXPECT_EQ(PortOpen, 1);
    EXPECT_TRUE(Held(rig.pty.Path()));

    rig.pty.Send(Transmission(1, 215, 56));
    ASSERT_TRUE(Shows(frame->TemperatureField, "21.5 ºC"));
    EXPECT_EQ(frame->ChannelLabel->GetLabel(), "Canal 1");
    EXPECT_EQ(frame->HumidityField->GetValue(), "56%");
    EXPECT_EQ(frame->RawLineField->GetValue(), SensorLine(1, 215, 56, 3).substr(0, 43));
    wxDateTime shown;
    ASSERT_TRUE(shown.ParseFormat(frame->ReadingTimeField->GetValue(), "%H:%M:%S"));
    EXPECT_LE((wxDateTime::Now() - shown).Abs().GetSeconds().ToLong(), 2);

    // A negative temperature, on another channel.
    rig.pty.Send(Transmission(2, -5, 91));
    ASSERT_TRUE(Shows(frame->TemperatureField, "-0.5 ºC"));
    EXPECT_EQ(frame->ChannelLabel->GetLabel(), "Canal 2");
    EXPECT_EQ(frame->HumidityField->GetValue(), "91%");
}

struct RawOnlyCase {
    const char* name;
    std::string bytes;
    const char* raw; // what the raw line field shows
};

class LinesWithoutAReading : public EndToEnd, public ::testing::WithParamInterface<RawOnlyCase>
{
};

TEST_P(LinesWithoutAReading, AreOnlyShownRaw)
{
    Pick(1);
    rig.pty.Send("marker\r\n");
    ASSERT_TRUE(Shows(frame->RawLineField, "marker"));
    rig.pty.Send(GetParam().bytes);
    EXPECT_TRUE(Shows(frame->RawLineField, GetParam().raw));
    EXPECT_EQ(frame->TemperatureField->GetValue(), "--");
    EXPECT_EQ(frame->ChannelLabel->GetLabel(), "Canal");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, LinesWithoutAReading,
                         ::testing::Values(RawOnlyCase{"NotFromTheSensor", "RX ok\r\n", "RX ok"},
                                           RawOnlyCase{"NotUtf8", "Canal,\xff\xfe\r\n", ""},
                                           RawOnlyCase{
                                               "StatusBitsClear", Transmission(3, 300, 40, 1),
                                               "Canal,3,        300,          40,         1"},
                                           RawOnlyCase{"Empty", "\r\n", ""}),
                         CaseName());

TEST_F(EndToEnd, ChoosingNoDeviceReleasesThePortAndStopsPolling)
{
    Pick(1);
    dialogs.Expect("No existe puerto", "ERROR", wxOK | wxICON_INFORMATION);
    EXPECT_EQ(Pick(0), "NO Select Serial\n");
    EXPECT_EQ(frame->PortStatusField->GetValue(), "No port");
    EXPECT_EQ(PortOpen, 0);
    EXPECT_EQ(PortHandle, NoSerialHandle);
    EXPECT_FALSE(Held(rig.pty.Path()));

    // Nothing reads the port any more.
    rig.pty.Send("after\r\n");
    RunFor(1200);
    EXPECT_NE(frame->RawLineField->GetValue(), "after");

    // An existing port after a failed one opens again and polling comes back. What arrived
    // while it was closed is dropped by the open.
    EXPECT_EQ(Pick(1), "YES-- com1 \nSI com1\n");
    rig.pty.Send("again\r\n");
    EXPECT_TRUE(Shows(frame->RawLineField, "again"));
}

// Another program holding the port, with a lock or, as minicom and cat do, without: picking it
// fails and holds nothing, and once the other program lets go the port opens.
TEST_F(EndToEnd, APortHeldByAnotherProgramIsNotOpened)
{
    const std::string device = rig.pty.Path();
    const struct {
        const char* what;
        std::function<std::shared_ptr<void>()> hold;
    } cases[] = {
        {"a program that locks it", [&] { return std::make_shared<Holder>(device); }},
        {"minicom",
         [&] {
             auto minicom = std::make_shared<ConsoleProgram>(
                 std::vector<std::string>{"minicom", "-o", "-D", device});
             EXPECT_TRUE(minicom->WaitUntilItHolds(device));
             return minicom;
         }},
        {"cat",
         [&] {
             auto cat = std::make_shared<ConsoleProgram>(std::vector<std::string>{"cat", device});
             EXPECT_TRUE(cat->WaitUntilItHolds(device));
             return cat;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reads that wait for a byte, as a fresh device has them: after the port's raw settings
        // (reads that return at once), cat would end as soon as it began.
        termios fresh = rig.pty.Settings();
        fresh.c_cc[VMIN] = 1;
        rig.pty.SetSettings(fresh);
        {
            const auto other = c.hold();
            const int ours = OpenCount(device);
            dialogs.Expect("No existe puerto", "ERROR", wxOK | wxICON_INFORMATION);
            EXPECT_EQ(Pick(1), "NO com1\n");
            EXPECT_EQ(frame->PortStatusField->GetValue(), "No port");
            EXPECT_EQ(PortOpen, 0);
            EXPECT_EQ(PortHandle, NoSerialHandle);
            EXPECT_EQ(OpenCount(device), ours);
        }
        EXPECT_EQ(Pick(1), "YES-- com1 \nSI com1\n");
        EXPECT_EQ(frame->PortStatusField->GetValue(), "com1 :9600,8,N,1");
        dialogs.Expect("No existe puerto", "ERROR", wxOK | wxICON_INFORMATION);
        EXPECT_EQ(Pick(0), "NO Select Serial\n");
    }
}

// When the poll and the clock refresh fall due in the same tick, the poll goes first: the line it
// reads still counts in the period that the refresh ends.
TEST_F(EndToEnd, APollDueWithTheClockCountsInThePeriodThatEnds)
{
    Pick(1);
    frame->PollTimer.Stop();
    // Two repeats of 21.5 in this period so far; the line below makes the third.
    LastTemperature = 215;
    RepeatCount = 2;
    rig.pty.Send(SensorLine(1, 215, 56, 3));
    RunFor(100); // the line reaches the device

    ClockCountdown = 0;
    PollCountdown = 0;
    wxTimerEvent tick(frame->PollTimer);
    frame->OnPollTimer(tick);
    EXPECT_EQ(frame->RawLineField->GetValue(), SensorLine(1, 215, 56, 3).substr(0, 43));
    EXPECT_EQ(frame->TemperatureField->GetValue(), wxString::FromUTF8("21.5 ºC"));
    EXPECT_EQ(RepeatCount, 0); // and the refresh did run, after it
    EXPECT_EQ(ClockCountdown, ClockPeriodReset);
    EXPECT_EQ(PollCountdown, PollPeriodReset);
}

// While the box of a failed pick is up, its own event loop runs the timer, and the port that was
// open before is polled through its now empty handle; once the box is dismissed, polling stops.
TEST_F(EndToEnd, WhileTheBoxIsUpEachPollSaysItsReadFailed)
{
    Pick(1);
    TickCounter timer(frame);
    int boxTicks = -1;
    dialogs.holdUntil = [&] {
        if (boxTicks < 0)
            boxTicks = timer.Ticks();
        return timer.Ticks() - boxTicks >= 24;
    };
    dialogs.Expect("No existe puerto", "ERROR", wxOK | wxICON_INFORMATION);
    const std::string printed = Pick(0);
    // A poll every 11th tick: two or three in the 24 ticks that the box stays up.
    const std::string failed = "Error leyendo Bytes 0 \n";
    EXPECT_TRUE(printed == "NO Select Serial\n" + failed + failed ||
                printed == "NO Select Serial\n" + failed + failed + failed)
        << printed;
    EXPECT_EQ(PortOpen, 0);
    EXPECT_EQ(CaptureStdout([&] { EXPECT_TRUE(timer.RunTicks(24)); }), "");
}

TEST_F(EndToEnd, AnUnpluggedReceiverGivesOneDiagnosticPerPoll)
{
    Pick(1);
    rig.Unplug();
    TickCounter timer(frame);
    const std::string printed = CaptureStdout([&] { EXPECT_TRUE(timer.RunTicks(46)); });
    // A poll every 11th tick: four or five in 46 ticks, each with one failed read.
    size_t failures = 0;
    for (size_t at = 0; (at = printed.find("Error leyendo Bytes 0 \n", at)) != std::string::npos;
         ++at)
        ++failures;
    EXPECT_GE(failures, 4u) << printed;
    EXPECT_LE(failures, 5u) << printed;
    EXPECT_EQ(frame->TemperatureField->GetValue(), "--");
}

TEST_F(EndToEnd, AReceiverThatNeverPausesNeitherFreezesTheWindowNorLosesLines)
{
    Pick(1);
    std::vector<wxString> raw;
    frame->RawLineField->Bind(wxEVT_TEXT, [&](wxCommandEvent& e) {
        raw.push_back(e.GetString());
        e.Skip();
    });

    // Lines back to back for 2.5 s, written as fast as the port takes them, so that polls end on
    // their time rather than on a pause.
    std::atomic<int> lines{0};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
        for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
            rig.pty.Send("line " + std::to_string(i) + "\r\n");
            lines = i + 1;
        }
        written = true;
    });

    auto longest = std::chrono::steady_clock::duration::zero();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!written || raw.size() < static_cast<size_t>(lines.load())) &&
           std::chrono::steady_clock::now() < deadline) {
        const auto start = std::chrono::steady_clock::now();
        wxTheApp->Yield(true);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        wxMilliSleep(1);
    }
    writer.join();

    ASSERT_EQ(raw.size(), static_cast<size_t>(lines.load()));
    for (int i = 0; i < lines; ++i)
        ASSERT_EQ(raw[i], "line " + std::to_string(i));
    // A poll stops reading after 100 ms; allow for a slow machine, but not for a poll that runs
    // as long as the stream does.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 1000);
}

} // namespace
