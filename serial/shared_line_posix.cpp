// Letting go of a terminal line by the one rule of shared_line_posix.h, and the look for other
// programs on it.
#include "serial/shared_line_posix.h"

#include "serial/device_holders.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace
{

// The holders found the last time the look ran, and of which device: asked first the next time.
// While a returned receiver stays held by another program, each reopen attempt, and each check of
// an open line that another program shares, then asks their few descriptors instead of every
// process's.
CharacterDevice lastDevice;
std::vector<DeviceHolder> lastHolders;

bool SameDevice(const CharacterDevice& a, const CharacterDevice& b)
{
    return a.number == b.number && a.perInstance == b.perInstance && a.instance == b.instance;
}

} // namespace

bool LineHeldElsewhere(int fd)
{
    CharacterDevice device;
    if (!CharacterDeviceOf(fd, &device)) {
        return false;
    }
    const OwnDescriptor own{getpid(), fd};
    if (SameDevice(device, lastDevice)) {
        for (const DeviceHolder& holder : lastHolders) {
            if (!(holder.pid == own.pid && holder.fd == own.fd) &&
                DescriptorHolds("/proc", holder, device)) {
                return true;
            }
        }
    }
    lastHolders = FindDeviceHolders("/proc", device, own).holders;
    lastDevice = device;
    return !lastHolders.empty();
}

bool GiveBackIfAlone(int fd, const FoundLine& found)
{
    if (LineHeldElsewhere(fd)) {
        return false;
    }
    if (found.known) {
        termios settings = found.settings;
        settings.c_lflag &= ~EchoFlags;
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
    return true;
}
