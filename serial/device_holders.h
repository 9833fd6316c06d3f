// Which programs hold a device open, found by looking through every process's open descriptors
// under a /proc folder. Linux only (device_holders_linux.cpp). No window, no global state: the
// port's open uses it to refuse a device that another program holds, and a lister of ports can
// show who holds each one.
//
// What it sees is what the caller may see: another user's processes keep their descriptors to
// themselves unless the caller is root, and a /proc mounted with hidepid hides them altogether.
// Such processes are counted in `unseen` (when /proc lists them at all) and never reported as
// holders. A process that ends or opens or closes descriptors during the look-up may or may not
// be reported.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A process that holds the device through at least one of its descriptors.
struct DeviceHolder {
    pid_t pid;
    // The program's name as PROC/PID/comm gives it (at most 15 bytes, without the line feed);
    // empty when that could not be read.
    std::string program;
};

struct DeviceHolders {
    // One entry per process, in ascending process id order.
    std::vector<DeviceHolder> holders;
    // Processes whose descriptors could not be looked at, for want of permission.
    int unseen = 0;
};

// A descriptor to leave out: the caller's own, just opened. No process has id 0, so the default
// leaves out nothing.
struct OwnDescriptor {
    pid_t pid = 0;
    int fd = -1;
};

// Looks through PROC/PID/fd for every PID folder under `procRoot` (normally "/proc") and reports
// the processes with a descriptor that refers to the character device `device` (a device number,
// as stat's st_rdev gives it), leaving out the descriptor `own`. A process holding the device
// through another descriptor than `own`, including the caller's own process, is a holder.
// Descriptors of sockets, pipes and other objects without a path are never looked at further.
// A `procRoot` that cannot be read gives no holders and nothing unseen.
DeviceHolders FindDeviceHolders(const std::string& procRoot, dev_t device, OwnDescriptor own = {});

// The device number of the character device at `path` (symbolic links followed) into *device.
// False, with *device unchanged, when `path` names no character device.
bool CharacterDeviceNumber(const std::string& path, dev_t* device);
