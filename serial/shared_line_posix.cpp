// Letting go of a terminal line by the one rule of shared_line_posix.h, and the look for other
// programs on it.
#include "serial/shared_line_posix.h"

#include "serial/device_holders.h"
#include "serial/line_keeper.h"

#include <cerrno>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace
{

bool SameDevice(const CharacterDevice& a, const CharacterDevice& b)
{
    return a.number == b.number && a.perInstance == b.perInstance && a.instance == b.instance;
}

} // namespace

bool LineHeldElsewhere(int fd, LastHolders* last)
{
    CharacterDevice device;
    if (!CharacterDeviceOf(fd, &device)) {
        return false;
    }
    // The keeper's descriptor is the program's own open file, in a process of the program's own.
    const std::vector<OwnDescriptor> own{{getpid(), fd}, LineKeeperHold()};
    const auto isOwn = [&own](const DeviceHolder& holder) {
        for (const OwnDescriptor& mine : own) {
            if (holder.tid == 0 && holder.pid == mine.pid && holder.fd == mine.fd) {
                return true;
            }
        }
        return false;
    };
    if (SameDevice(device, last->device)) {
        for (const DeviceHolder& holder : last->holders) {
            if (!isOwn(holder) && DescriptorHolds("/proc", holder, device)) {
                return true;
            }
        }
    }
    last->holders = FindDeviceHolders("/proc", device, own).holders;
    last->device = device;
    return !last->holders.empty();
}

void LineOpens::Watch(int fd)
{
    Stop();
    // One inotify instance for the object's life: closing one waits for the kernel's grace period
    // of its marks, over 10 ms, and the watch is set for every attempt at a port that another
    // program keeps, twice a second.
    if (inotify_ < 0) {
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (inotify_ < 0) {
        return;
    }
    // What the last watch left queued is for it, not for this one.
    Take(nullptr);
    // The descriptor's own link in /proc leads to the node that it opened, whatever became of the
    // name it was opened by meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    watch_ = inotify_add_watch(inotify_, self.c_str(), IN_OPEN | IN_CLOSE);
}

void LineOpens::Stop()
{
    if (watch_ >= 0) {
        (void)inotify_rm_watch(inotify_, watch_);
    }
    watch_ = -1;
    open_ = 0;
}

LineOpens::~LineOpens()
{
    if (inotify_ >= 0) {
        close(inotify_);
    }
}

void LineOpens::Take(int* open) const
{
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(inotify_, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (open == nullptr) {
                continue;
            }
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: from here on the look alone tells.
                *open = 0;
            } else if (event->wd != watch_) {
                continue; // a watch taken off before, and its last events
            } else if (event->mask & IN_OPEN) {
                ++*open;
            } else if ((event->mask & IN_CLOSE) && *open > 0) {
                // A close of what was open before the watch began counts for nothing.
                --*open;
            }
        }
    }
}

int LineOpens::Open()
{
    if (watch_ >= 0) {
        Take(&open_);
    }
    return open_;
}

bool GiveBackIfAlone(int fd, const FoundLine& found, int othersOpen, LastHolders* last)
{
    if (othersOpen > 0 || LineHeldElsewhere(fd, last)) {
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
