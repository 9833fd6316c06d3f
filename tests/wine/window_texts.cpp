// Prints what the program's window shows, one "role<TAB>text" line per control, in UTF-8. The
// texts are read from outside the program, through the window system, as a screen reader would
// read them, so the test of the real program needs nothing from the program itself.
// Exit status 1 when no window of the program is open.
#include "app/main_frame.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace
{

struct Control {
    const char* role;
    int id;
};

const Control Controls[] = {
    {"date", ID_TEXTCTRL2},        {"clock", ID_TEXTCTRL11},      {"channel", ID_STATICTEXT2},
    {"temperature", ID_TEXTCTRL3}, {"humidity", ID_TEXTCTRL1},    {"reading-time", ID_TEXTCTRL6},
    {"port-list", ID_COMBOBOX1},   {"port-status", ID_TEXTCTRL9}, {"line", ID_TEXTCTRL10},
};

// The program's window is the top-level window that holds its port list and temperature field.
BOOL CALLBACK FindFrame(HWND window, LPARAM found)
{
    if (GetDlgItem(window, ID_COMBOBOX1) && GetDlgItem(window, ID_TEXTCTRL3)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// WM_GETTEXT rather than GetWindowText, which does not ask a control of another process.
std::string TextOf(HWND control)
{
    wchar_t text[512] = {};
    SendMessageW(control, WM_GETTEXT, sizeof text / sizeof text[0], reinterpret_cast<LPARAM>(text));
    char utf8[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    return utf8;
}

} // namespace

int main()
{
    HWND frame = nullptr;
    EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&frame));
    if (frame == nullptr) {
        std::fprintf(stderr, "no window of the program is open\n");
        return 1;
    }
    // The lines are read on Linux: LF alone.
    _setmode(_fileno(stdout), _O_BINARY);
    for (const Control& control : Controls) {
        std::printf("%s\t%s\n", control.role, TextOf(GetDlgItem(frame, control.id)).c_str());
    }
    return 0;
}
