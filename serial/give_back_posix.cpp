// Giving a terminal's line back as the program found it.
#include "serial/found_line_posix.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace
{
// What sends the receiver's own bytes back down the line: echo, and the echo of line feeds that
// canonical mode keeps even with ECHO off.
constexpr tcflag_t EchoFlags = ECHO | ECHONL;
} // namespace

void GiveLineBack(int fd, const FoundLine& found)
{
    if (found.known) {
        termios settings = found.settings;
        settings.c_lflag &= ~EchoFlags;
        // A speed of 0 is no speed but an order to hang up the line.
        termios now{};
        if (cfgetospeed(&settings) == B0 && tcgetattr(fd, &now) == 0) {
            cfsetispeed(&settings, cfgetispeed(&now));
            cfsetospeed(&settings, cfgetospeed(&now));
        }
        (void)tcsetattr(fd, TCSANOW, &settings);
    }
    if (!found.exclusive) {
        (void)ioctl(fd, TIOCNXCL);
    }
}

bool GiveLineBackWhenAlone(int fd, const FoundLine& found, const std::vector<OwnDescriptor>& own)
{
    CharacterDevice device;
    if (CharacterDeviceOf(fd, &device) &&
        !FindDeviceHolders("/proc", device, own).holders.empty()) {
        return false;
    }
    GiveLineBack(fd, found);
    return true;
}
