// The port list as a user works it, with real mouse and keyboard input in the X server.
#include "reception/reception.h"
#include "tests/window/port_fixture.h"

#include <gtest/gtest.h>

#include <wx/uiaction.h>

#include <string>

namespace
{

class PortListTest : public PortWindowTest
{
  protected:
    // Opens the list with a click on its button, then types `keys`; returns what was printed.
    std::string OpenListAndType(const std::vector<int>& keys)
    {
        return CaptureStdout([&] {
            wxUIActionSimulator user;
            const wxSize size = frame->PortList->GetSize();
            user.MouseMove(frame->PortList->ClientToScreen(wxPoint(size.x - 8, size.y / 2)));
            RunFor(50);
            user.MouseClick();
            RunFor(400);
            for (int key : keys) {
                user.Char(key);
                RunFor(100);
            }
            RunFor(400);
        });
    }
};

TEST_F(PortListTest, PickingAnEntryAgainReopensItsPort)
{
    EXPECT_EQ(OpenListAndType({WXK_DOWN, WXK_RETURN}), "YES-- com1 \nSI com1\n");
    EXPECT_EQ(frame->PortList->GetValue(), "com1");
    EXPECT_EQ(PortOpen, 1);

    // The same entry again: the port is closed and opened again.
    EXPECT_EQ(OpenListAndType({WXK_RETURN}), "YES-- com1 \nSI com1\n");
    EXPECT_EQ(frame->PortStatusField->GetValue(), "com1 :9600,8,N,1");
    EXPECT_EQ(PortOpen, 1);
}

TEST_F(PortListTest, OpeningAndClosingTheListWithoutAPickDoesNothing)
{
    dialogs.Expect("No existe puerto", "ERROR", wxOK | wxICON_INFORMATION);
    EXPECT_EQ(OpenListAndType({WXK_RETURN}), "NO Select Serial\n"); // a pick of the first entry

    // No second box: nothing was picked.
    EXPECT_EQ(OpenListAndType({WXK_ESCAPE}), "");
    EXPECT_EQ(frame->PortList->GetSelection(), 0);
    EXPECT_EQ(frame->PortList->GetValue(), "Select Serial");
}

// Only a pick from the list opens a port: typing into the list's edit field, even a port's name
// followed by Return, runs nothing.
TEST_F(PortListTest, TypingIntoTheFieldOpensNothing)
{
    const std::string printed = CaptureStdout([&] {
        wxUIActionSimulator user;
        const wxSize size = frame->PortList->GetSize();
        user.MouseMove(frame->PortList->ClientToScreen(wxPoint(12, size.y / 2)));
        RunFor(50);
        user.MouseClick();
        RunFor(300);
        user.Char('a', wxMOD_CONTROL); // what was there goes: the field then holds the typing
        RunFor(100);
        user.Text("com1");
        RunFor(100);
        user.Char(WXK_RETURN);
        RunFor(600);
    });
    EXPECT_EQ(frame->PortList->GetValue(), "com1"); // the keys did reach the field
    EXPECT_EQ(printed, "");
    EXPECT_EQ(PortOpen, 0);
    EXPECT_EQ(PortHandle, NoSerialHandle);
    EXPECT_FALSE(Held(rig.pty.Path()));
    EXPECT_EQ(frame->PortStatusField->GetValue(), "--");
}

} // namespace
