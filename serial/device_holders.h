// Which programs hold a device open, found by asking every process's open descriptors under a
// /proc folder. Linux only (device_holders_linux.cpp). No window, no global state: the port's
// open uses it to refuse a device that another program holds, and a lister of ports can show who
// holds each one.
//
// Each descriptor is asked itself, through its entry PROC/PID/fd/N, what it refers to: never the
// text of that entry, which names a path as its process saw it, in its own mount namespace, and
// which a deleted file or a link can make lead anywhere. Asking is done from cached attributes
// only, so that no file system is ever waited on: a stalled network or FUSE file system that
// another program has a file open on delays nothing.
//
// PROC/PID/fd is the main thread's table of descriptors. A thread that took a table of its own
// (unshare(CLONE_FILES)) keeps it under PROC/PID/task/TID/fd, and so do the threads of a process
// whose main thread has ended: those tables are looked through too, once each, however many
// threads share them. That takes kcmp, which tells whether two threads share a table; where it
// is denied (a seccomp filter, as sandboxes and containers commonly set) or PROC is not the
// caller's own /proc, the tables of at most four threads of each process besides its main thread
// are looked through, and a table that only a later thread holds is not seen.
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

// What a descriptor must refer to, to hold the device. Device numbers name the same device
// however it is reached (its node in /dev, a node made with mknod elsewhere, a bind mount of
// either), except for pseudo-terminals: every devpts instance (a container's, a user
// namespace's) numbers its terminals from 0 again, so 136:0 of one instance is not 136:0 of
// another, and there the instance counts too.
struct CharacterDevice {
    dev_t number = 0;         // the device number, as st_rdev gives it
    bool perInstance = false; // a pseudo-terminal: `instance` must match as well
    dev_t instance = 0;       // the devpts instance, as st_dev gives it
};

// The character device that the node at `path` (symbolic links followed) leads to, into
// *device. False, with *device unchanged, when `path` names no character device.
bool CharacterDeviceAt(const std::string& path, CharacterDevice* device);
// The same for the file that the open descriptor `fd` refers to.
bool CharacterDeviceOf(int fd, CharacterDevice* device);

// A process that holds the device through at least one of its descriptors.
struct DeviceHolder {
    pid_t pid;
    // The program's name as PROC/PID/comm gives it (at most 15 bytes, without the line feed);
    // empty when that could not be read.
    std::string program;
    // The first of its descriptors found to refer to the device.
    int fd = -1;
    // The thread whose table holds `fd` (PROC/PID/task/TID/fd), when that is not the main
    // thread's table PROC/PID/fd; 0 when it is.
    pid_t tid = 0;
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

// Looks through PROC/PID/fd, and the tables of threads that do not share it, for every PID folder
// under `procRoot` (normally "/proc") and reports the processes with a descriptor that refers to
// `device`, leaving out the descriptor `own` (of its process's main table). A process holding the
// device through another descriptor than `own`, including the caller's own process, is a holder.
// A descriptor opened with O_PATH only names the device, cannot read or write it, and holds
// nothing; one whose flags cannot be read counts as a holder. A `procRoot` that cannot be read
// gives no holders and nothing unseen.
DeviceHolders FindDeviceHolders(const std::string& procRoot, const CharacterDevice& device,
                                OwnDescriptor own = {});
// The same, leaving out every descriptor of `own`: the caller's, and those that a process of the
// program's own holds for it (the keeper of its line, line_keeper.h).
DeviceHolders FindDeviceHolders(const std::string& procRoot, const CharacterDevice& device,
                                const std::vector<OwnDescriptor>& own);

// Whether the descriptor that FindDeviceHolders found for `holder` (its pid, tid and fd) holds
// `device` now, by the same rules. Cheap: it asks that one descriptor, so a caller that found
// holders before can ask them again first.
bool DescriptorHolds(const std::string& procRoot, const DeviceHolder& holder,
                     const CharacterDevice& device);
