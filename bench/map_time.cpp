// map_time PROGRAM [ARGUMENTS...]: starts the program and prints the milliseconds from its start
// to the mapping of its first top-level window, then closes that window as a user would
// (WM_DELETE_WINDOW) and waits for the program to end. Exit status 0 when the window was
// mapped within 30 s and the program then ended with status 0.
//
// Without a window manager (as under Xvfb) a program's top-level windows are children of the
// root window, so the root's substructure events announce their mapping as it happens.
#include "tests/window/request_close.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

bool Ended(pid_t pid, int& status)
{
    return waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: map_time PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "map_time: no X display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[1], argv + 1);
        _exit(127);
    }

    int status = 0;
    Window mapped = 0;
    const auto deadline = start + std::chrono::seconds(30);
    while (mapped == 0 && Clock::now() < deadline && !Ended(pid, status)) {
        if (XPending(display) == 0) {
            pollfd watch = {ConnectionNumber(display), POLLIN, 0};
            poll(&watch, 1, 10);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display) &&
            !event.xmap.override_redirect)
            mapped = event.xmap.window;
    }
    if (mapped == 0) {
        std::fprintf(stderr, "map_time: %s mapped no window\n", argv[1]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::fflush(stdout);

    RequestClose(display, mapped);
    const auto closeDeadline = Clock::now() + std::chrono::seconds(10);
    while (!Ended(pid, status)) {
        if (Clock::now() > closeDeadline) {
            std::fprintf(stderr, "map_time: %s did not end after its window was closed\n", argv[1]);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return 1;
        }
        usleep(10000);
    }
    XCloseDisplay(display);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
