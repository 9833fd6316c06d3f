// Prints where the program's window has put its controls, as the window system has them, in the
// window's client pixels: "client W H", then one "role X Y W H" line per control; and, for each
// field, where its text runs against the room the field gives it, in the field's client pixels:
// "text ROLE TEXT_LEFT TEXT_RIGHT ROOM_LEFT ROOM_RIGHT". (A label sizes itself to its text.) Read
// from outside the program, so the test of the real program needs nothing from the program. Exit
// status 1 when no window of the program is open.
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

// Where an edit field puts its text, as the field itself lays it out in its own font (which
// another process could not select), against the room the field gives its text: its formatting
// rectangle (the client area less the margins), as far as the client area shows it; the field
// draws nothing outside that room. The field reports only where characters start. A centred or
// right-aligned text that fits starts inside the room, and its slack on the left tells where it
// ends; one too wide for the room starts at the room's left edge, like a left-aligned text, and
// ends one mean advance of its characters after the start of its last.
void PrintTextFit(const char* role, HWND field)
{
    // GetWindowTextLength would not ask another process's field.
    const auto length = static_cast<int>(SendMessageW(field, WM_GETTEXTLENGTH, 0, 0));
    const auto x = [field](int index) {
        return static_cast<short>(
            LOWORD(SendMessageW(field, EM_POSFROMCHAR, static_cast<WPARAM>(index), 0)));
    };
    RECT room;
    SendMessageW(field, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
    RECT client;
    GetClientRect(field, &client);
    IntersectRect(&room, &room, &client);

    const int left = length > 0 ? x(0) : room.left;
    const int last = length > 0 ? x(length - 1) : room.left;
    int right = length > 1 ? last + (last - left + (length - 2) / 2) / (length - 1) : last;
    const LONG style = GetWindowLongW(field, GWL_STYLE);
    if (left > room.left && (style & ES_RIGHT) != 0)
        right = room.right;
    else if (left > room.left && (style & ES_CENTER) != 0)
        right = room.right - (left - room.left);
    std::printf("text %s %d %d %ld %ld\n", role, left, right, room.left, room.right);
}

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
    for (const Control& control : Controls) {
        HWND window = GetDlgItem(frame, control.id);
        // The port list shows its text in an edit field of its own.
        if (HWND edit = FindWindowExW(window, nullptr, L"Edit", nullptr))
            window = edit;
        wchar_t kind[16] = L"";
        GetClassNameW(window, kind, 16);
        if (lstrcmpiW(kind, L"Edit") == 0)
            PrintTextFit(control.role, window);
    }
    return 0;
}
