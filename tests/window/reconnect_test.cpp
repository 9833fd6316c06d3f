// A receiver that goes away and comes back: the port is opened again by itself, and a user's
// own choice of port always wins. A line that another program stays on is left to it, and taken
// up again once it has gone.
#include "reception/reception.h"
#include "serial/chosen_port.h"
#include "serial/serial.h"
#include "tests/serial/line_user.h"
#include "tests/window/port_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{

using Reconnect = PortWindowTest;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// Lets the toolkit run until `done` holds or `ticks` more timer ticks have come; says whether it
// holds. A poll comes every 11th tick, so a busy machine stretches the wait rather than cutting
// polls out of it.
bool WithinTicks(TickCounter& timer, int ticks, const std::function<bool()>& done)
{
    const int until = timer.Ticks() + ticks;
    WaitFor([&] { return done() || timer.Ticks() >= until; }, 60000);
    return done();
}

// Every text of the window but the port status and the date and clock, which tick on their own.
std::vector<wxString> ReadingTexts(const wxclimaR7Frame& frame)
{
    return {frame.ChannelLabel->GetLabel(),  frame.TemperatureField->GetValue(),
            frame.HumidityField->GetValue(), frame.ReadingTimeField->GetValue(),
            frame.RawLineField->GetValue(),  frame.PortList->GetValue(),
            frame.TitleLabel->GetLabel(),    frame.CreditsLabel->GetLabel()};
}

TEST_F(Reconnect, AReturningReceiverIsOpenedAgainByItself)
{
    Pick(1);
    TickCounter timer(frame);
    const auto shows = [&](wxTextCtrl* field, const char* utf8) {
        const wxString text = wxString::FromUTF8(utf8);
        return WithinTicks(timer, 22, [&] { return field->GetValue() == text; });
    };
    rig.pty.Send(Transmission(1, 215, 56));
    ASSERT_TRUE(shows(frame->TemperatureField, "21.5 ºC"));
    rig.pty.Send("Canal,1,"); // a partial line when the receiver goes
    ASSERT_TRUE(WithinTicks(timer, 22, [] { return LineAssembly.LineLength > 0; }));
    const std::vector<wxString> before = ReadingTexts(*frame);

    // While it is gone the window says so, and keeps the last reading with its time.
    const auto status = [&] { return frame->PortStatusField->GetValue(); };
    rig.Unplug();
    const std::string unplugged = CaptureStdout([&] {
        EXPECT_TRUE(shows(frame->PortStatusField, "No port"));
        EXPECT_TRUE(timer.RunTicks(22)); // two more polls, which change nothing
    });
    EXPECT_GE(Count(unplugged, "Error leyendo Bytes 0 \n"), 1u) << unplugged;
    EXPECT_EQ(Count(unplugged, "YES--"), 0u) << unplugged;
    EXPECT_EQ(status(), "No port");
    EXPECT_EQ(ReadingTexts(*frame), before);
    EXPECT_EQ(PortOpen, 1);

    // Plugged in again, under another device node that the alias now points to.
    auto replugged = std::make_unique<Pty>();
    std::filesystem::remove(rig.home.Alias("com1"));
    rig.home.Link("com1", replugged->Path());
    const std::string back = CaptureStdout([&] {
        EXPECT_TRUE(shows(frame->PortStatusField, "com1 :9600,8,N,1"));
        EXPECT_TRUE(timer.RunTicks(22)); // two more polls
    });
    EXPECT_EQ(Count(back, "YES-- com1 \n"), 1u) << back;
    EXPECT_EQ(Count(back, "SI "), 0u) << back;
    EXPECT_EQ(status(), "com1 :9600,8,N,1");
    EXPECT_EQ(ReadingTexts(*frame), before);
    EXPECT_TRUE(Held(replugged->Path()));

    // The partial line from the old device is not joined to the new one's first line.
    replugged->Send(Transmission(2, 187, 44));
    EXPECT_TRUE(shows(frame->TemperatureField, "18.7 ºC"));
    EXPECT_EQ(frame->RawLineField->GetValue(), SensorLine(2, 187, 44, 3).substr(0, 43));
}

// Another program opens the open port's line and stays on it with its own settings: the window
// says why no reading comes and reads nothing; once the program has gone, the port is taken up
// again and readings show.
TEST_F(Reconnect, ALineInUseIsLeftToItsUserAndTakenUpAgain)
{
    Pick(1);
    TickCounter timer(frame);
    const auto status = [&] { return frame->PortStatusField->GetValue(); };
    const termios theirs = ProgramLine(rig.pty.Settings());
    auto user = std::make_unique<LineUser>(rig.pty.Path(), [&](int fd) {
        return tcsetattr(fd, TCSANOW, &theirs) == 0 ? std::string() : Why("set its line");
    });
    const std::string inUse = CaptureStdout([&] {
        EXPECT_TRUE(WithinTicks(timer, 22, [&] { return status() == "Puerto en uso"; }));
        rig.pty.Send(Transmission(1, 215, 56));
        EXPECT_TRUE(timer.RunTicks(44)); // four more polls
    });
    EXPECT_EQ(inUse, "EN USO com1\n");
    EXPECT_EQ(status(), "Puerto en uso");
    EXPECT_EQ(frame->TemperatureField->GetValue(), "--");
    EXPECT_EQ(frame->RawLineField->GetValue(), "--");
    const termios kept = rig.pty.Settings();
    EXPECT_EQ(cfgetospeed(&kept), static_cast<speed_t>(B57600));
    EXPECT_EQ(PortOpen, 1);

    user->Leave();
    const std::string back = CaptureStdout([&] {
        EXPECT_TRUE(WithinTicks(timer, 44, [&] { return status() == "com1 :9600,8,N,1"; }));
    });
    EXPECT_EQ(back, "YES-- com1 \n");
    rig.pty.Send(Transmission(2, 187, 44));
    EXPECT_TRUE(WithinTicks(timer, 22, [&] {
        return frame->TemperatureField->GetValue() == wxString::FromUTF8("18.7 ºC");
    }));
}

TEST_F(Reconnect, PickingAnotherEntryEndsTheRetries)
{
    Pick(1);
    TickCounter timer(frame);
    rig.Unplug();
    ASSERT_TRUE(WithinTicks(timer, 22, [] { return ChosenPortState() == ChosenState::Gone; }));
    dialogs.Expect("No existe puerto", "ERROR", wxOK | wxICON_INFORMATION);
    EXPECT_EQ(Pick(0), "NO Select Serial\n");

    auto replugged = std::make_unique<Pty>();
    std::filesystem::remove(rig.home.Alias("com1"));
    rig.home.Link("com1", replugged->Path());
    const std::string after = CaptureStdout([&] { EXPECT_TRUE(timer.RunTicks(26)); });
    EXPECT_EQ(after, "");
    EXPECT_FALSE(Held(replugged->Path()));
    EXPECT_EQ(frame->PortStatusField->GetValue(), "No port");
}

TEST_F(Reconnect, PickingTheOpenPortAgainClosesAndReopensIt)
{
    EXPECT_EQ(Pick(1), "YES-- com1 \nSI com1\n");
    EXPECT_EQ(Pick(1), "YES-- com1 \nSI com1\n");
    EXPECT_EQ(frame->PortStatusField->GetValue(), "com1 :9600,8,N,1");
    EXPECT_EQ(PortOpen, 1);
    TickCounter timer(frame);
    rig.pty.Send("still here\r\n");
    EXPECT_TRUE(
        WithinTicks(timer, 22, [&] { return frame->RawLineField->GetValue() == "still here"; }));
}

// Lines that waited in the port while the program was stopped (Ctrl-Z, a hung session) are not
// readings of now: the first tick after the stop drops them, and the next transmission shows.
TEST_F(Reconnect, LinesThatWaitedWhileTheProgramWasStoppedAreDropped)
{
    EXPECT_EQ(Pick(1), "YES-- com1 \nSI com1\n");
    TickCounter timer(frame);
    ASSERT_TRUE(timer.RunTicks(2));
    rig.pty.Send(Transmission(1, 215, 56));
    // Stopped: no tick comes for longer than a few clock periods.
    usleep((StaleInputMs + 200) * 1000);
    EXPECT_TRUE(timer.RunTicks(30));
    EXPECT_EQ(frame->TemperatureField->GetValue(), "--");
    EXPECT_EQ(frame->RawLineField->GetValue(), "--");

    rig.pty.Send(Transmission(2, 187, 44));
    EXPECT_TRUE(WithinTicks(timer, 22, [&] {
        return frame->TemperatureField->GetValue() == wxString::FromUTF8("18.7 ºC");
    }));
}

} // namespace
