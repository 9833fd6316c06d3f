// Prints where the program's window has put its controls, as the window system has them, in the
// window's client pixels: "client W H", then one "role X Y W H" line per control. Read
// from outside the program, so the test of the real program needs nothing from the program.
// Exit status 1 when no window of the program is open.
#include "app/main_frame.h"

#include <windows.h>

#include <cstdio>

namespace
{

struct Control {
    const char* role;
    int id;
};

const Control Controls[] = {
    {"humidity", ID_TEXTCTRL1},     {"title", ID_STATICTEXT6},     {"clock", ID_TEXTCTRL11},
    {"date", ID_TEXTCTRL2},         {"channel", ID_STATICTEXT2},   {"temperature", ID_TEXTCTRL3},
    {"reading-time", ID_TEXTCTRL6}, {"port-status", ID_TEXTCTRL9}, {"line", ID_TEXTCTRL10},
    {"credits", ID_STATICTEXT5},    {"port-list", ID_COMBOBOX1},
};

BOOL CALLBACK FindFrame(HWND window, LPARAM found)
{
    if (GetDlgItem(window, ID_COMBOBOX1) && GetDlgItem(window, ID_TEXTCTRL3)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

int main()
{
    // The window's own pixels, not the 96 dpi view that a DPI-unaware process would be given.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HWND frame = nullptr;
    EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&frame));
    if (frame == nullptr) {
        std::fprintf(stderr, "no window of the program is open\n");
        return 1;
    }
    RECT client;
    GetClientRect(frame, &client);
    std::printf("client %ld %ld\n", client.right, client.bottom);
    for (const Control& control : Controls) {
        RECT r;
        GetWindowRect(GetDlgItem(frame, control.id), &r);
        MapWindowPoints(HWND_DESKTOP, frame, reinterpret_cast<POINT*>(&r), 2);
        std::printf("%s %ld %ld %ld %ld\n", control.role, r.left, r.top, r.right - r.left,
                    r.bottom - r.top);
    }
    return 0;
}
