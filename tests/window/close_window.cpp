// close_window WINDOW: asks an X window to close, as a window manager's close button does
// (a WM_DELETE_WINDOW message), so that the program ends the way a user ends it.
#include "tests/window/request_close.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: close_window WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "close_window: no X display\n");
        return 1;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);

    const bool sent = RequestClose(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
