// sensor433-ports: where the port list's entries lead, which serial devices are present, what
// stands between the user and each of them, and the aliases that bring a device into the list.
// Linux only: it reads /dev, /sys and /proc as Linux lays them out.
//
// Everything here is a plain function over the folders in SystemRoots and a UserIdentity, so
// that a made-up tree and a made-up user show each case; the program passes the real ones.
//
// Nothing read from the system is trusted: any process names itself, a device's firmware writes
// its product text, and anyone may make a tree of links for the tool to read. Every such string
// goes through Escaped before it is printed, and files are read a page at a time at most
// (SmallFileText).
#pragma once

#include "serial/device_holders.h"
#include "tools/system_files.h"

#include <iosfwd>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// ---- Where the system is read ------------------------------------------------------------------

// The folders read in place of /dev, /sys and /proc, and the udev rule folders in the order in
// which udev lets a file of one hide a file of the same name in the next.
struct SystemRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::vector<std::string> udevRules = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                          "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
};

// The defaults, each replaced by its environment variable when that holds a value:
// SENSOR433_DEV_ROOT, SENSOR433_SYS_ROOT, SENSOR433_PROC_ROOT, and SENSOR433_UDEV_RULES (folders
// separated by colons).
SystemRoots RootsFromEnvironment();

// Where the system path `path` is read: a path under /dev moves under roots.dev; any other path
// stays as it is.
std::string UnderRoot(const SystemRoots& roots, const std::string& path);

// ---- Text from outside ------------------------------------------------------------------------

// `text` as it may reach a terminal: each control character (C0, DEL, and C1 as UTF-8 encodes
// it), each byte that is no part of valid UTF-8, and the backslash become visible escapes: \x1b,
// \xc2\x9b, \xff, \\. Every other valid UTF-8 character stays as it is. Every string that the
// tool prints and did not compose itself passes through here: names and texts from /dev, /sys and
// /proc, link texts, account and group names, and the command line's words.
std::string Escaped(const std::string& text);

// ---- Who asks ----------------------------------------------------------------------------------

struct UserIdentity {
    uid_t uid = 0;
    std::string name;
    // The groups this process runs with: its effective group and the supplementary ones.
    std::vector<gid_t> groups;
    // The groups the group database gives the account now. A group added since the login is
    // here but not in `groups`.
    std::vector<gid_t> accountGroups;
};

// The identity this process runs with.
UserIdentity CurrentIdentity();

enum class Access {
    Allowed,    // the device may be opened for reading and writing
    JoinGroup,  // members of the device's group may open it
    LogInAgain, // the account is in the device's group, but this login began before it was
    Denied,     // only its owner or root may open it
};

struct AccessCheck {
    Access access = Access::Denied;
    gid_t group = 0; // the device's group
};

// Whether `user` may open a device with the owner, group and mode bits of `device` for reading
// and writing, as the kernel decides it from those bits (access control lists are not read).
// Root may open everything. The device's group is never advised when it is root's own group.
AccessCheck CheckAccess(const struct stat& device, const UserIdentity& user);

// The group's name from the group database, or its number.
std::string GroupName(gid_t group);

// ---- One device
// ----------------------------------------------------------------------------------

// What stands between the user and the character device at a path (read under the roots).
struct DeviceState {
    bool present = false; // false: nothing there, or not a character device
    struct stat node {
    };
    AccessCheck access;
    DeviceHolders holders;
    // Processes that hold a lock on the device (flock or POSIX lock), as PROC/locks lists them;
    // -1 for a lock that belongs to no one process.
    std::vector<pid_t> lockers;
};

// Looks at the device at the system path `path` (under /dev, or anywhere for a pseudo-terminal
// of a test).
DeviceState InspectDevice(const SystemRoots& roots, const UserIdentity& user,
                          const std::string& path);

// What PROC/PID/stat says of the process whose folder is `folder`: its parent and its controlling
// terminal (0 for none or unknown). Any user may read it. The fields follow the name in
// parentheses, which may hold any bytes, parentheses and spaces too, so they are counted from the
// last closing parenthesis.
struct ProcessStat {
    pid_t parent = 0;
    dev_t terminal = 0;
};
ProcessStat ReadProcessStat(const std::string& folder);

// `holders` without the keepers of their lines (serial/line_keeper.h): a holder that /proc names
// as the keeper and whose parent holds the device too holds it for that parent, through the
// parent's own open file, and is no other program. The parent stays, so the device never looks
// free for it: a process that merely calls itself so hides only itself, beside the parent.
std::vector<DeviceHolder> WithoutLineKeepers(const std::string& procRoot,
                                             std::vector<DeviceHolder> holders);

// Ids of the processes under `procRoot`: its folders whose names are process ids. Ascending.
std::vector<pid_t> ProcessIds(const std::string& procRoot);

// Whether the system runs the process whose folder is `processFolder` (PROC/PID): root is its
// real and effective user (PID/status) and its program (the link PID/exe) lies in a system folder
// that only root may change (/usr/bin, /usr/sbin, /usr/lib, /usr/libexec, /bin, /sbin, /lib). Any
// process may give itself any name, but only root starts a process as root. The kernel shows the
// link PID/exe of root's processes to root alone: when it refuses an ordinary user the link, the
// process counts by its user alone.
bool RunBySystem(const std::string& processFolder);

// Ids of the processes under `procRoot` whose PID/comm is `program` and that the system runs
// (RunBySystem). Ascending.
std::vector<pid_t> SystemProcessesNamed(const std::string& procRoot, const std::string& program);

// Processes holding a lock on the file with the inode `inode` on the file system `fileSystem`
// (stat's st_ino and st_dev), as `procRoot`/locks lists them. Locks that a process waits for
// are not counted.
std::vector<pid_t> LockingProcesses(const std::string& procRoot, dev_t fileSystem, ino_t inode);

// ---- The serial devices present ----------------------------------------------------------------

struct SerialDevice {
    std::string kernelName; // ttyUSB0
    std::string path;       // /dev/ttyUSB0, whether or not the node is there
    std::string stableName; // /dev/serial/by-id/..., empty when there is none
    std::string driver;     // ch341-uart, cdc_acm, serial8250...; empty when unknown
    // The USB device the port belongs to, empty for other ports: its folder under the sys root,
    // vendor and product ids (four hex digits each) and product text.
    std::string usbFolder;
    std::string usbVendor;
    std::string usbProduct;
    std::string usbProductText;
};

// Every serial port that the kernel lists under SYS/class/tty with a device behind it, by kernel
// name; built-in ttyS ports only where a UART answers.
std::vector<SerialDevice> ListSerialDevices(const SystemRoots& roots);

// The stable name (as a system path) that leads to the same device as the system path `path`:
// its /dev/serial/by-id name, the first in sorted order when there are several; else its board
// name (IsBoardSerialName); empty when there is none.
std::string StableName(const SystemRoots& roots, const std::string& path);

// Whether the system path `path` is /dev/serial0 or /dev/serial1: the links that a Raspberry Pi's
// system makes to the UART on the board's pins and to the other one (ttyAMA0, or the mini UART
// ttyS0), whichever of the two serves the pins on that model and setting.
bool IsBoardSerialName(const std::string& path);

// Whether the character device with the number `device` is a terminal, as every serial port is:
// the kernel files it in the class tty (SYS/dev/char/MAJOR:MINOR/subsystem), or it is the device
// side of a pseudo-terminal (majors 136 to 143), which /sys does not list. `deviceClass` receives
// the class that /sys gives the device, "" when it gives none.
bool IsTerminal(const SystemRoots& roots, dev_t device, std::string& deviceClass);

// ---- The port list's entries -------------------------------------------------------------------

struct PortListEntry {
    std::string name; // com1
    // What the name opens, as SerialDevicePath gives it: the alias, or /dev/ttyS<N-1>.
    std::string path;
    bool alias = false;
    std::string target; // the alias's link text; empty when `alias` is false
    // Where it leads in the end: the alias's target (made absolute) or `path`.
    std::string device;
    bool inList = true; // false for the names the window does not offer (app/port_list.h)
};

// The port list's port names (app/port_list.h), then every other alias up to com99 that
// exists. Empty when the mapping gives no path (no alias folder and no ttyS).
std::vector<PortListEntry> ListPortEntries();

// Whether a UART answers at the built-in port `kernelName` (ttyS0...): SYS/class/tty/NAME/type is
// not 0.
bool UartAnswers(const SystemRoots& roots, const std::string& kernelName);

// ---- Login consoles -----------------------------------------------------------------------------

// What makes a serial device a login console. A board without a screen often has one on its own
// UART: a getty that writes a login prompt to whatever is on the line, takes the lines it reads
// for user names and holds the port, and the kernel's console, which writes the kernel's messages
// there (and for which the system starts such a getty).
struct ConsoleUse {
    // The getty and login processes on the device (login is what a getty becomes once it has
    // read a name): those that the system runs (RunBySystem) whose name PID/comm is login or ends
    // in getty (agetty, getty, mgetty...) and whose controlling terminal (PID/stat) is the device
    // or one of whose descriptors holds it; and those whose controlling terminal is the device
    // and whose command line's first word (PID/cmdline) names such a program, for a name that
    // PID/comm cuts to 15 bytes. The controlling terminal is what an ordinary user can see of
    // root's processes. Ascending by process id; `program` is PID/comm.
    std::vector<DeviceHolder> processes;
    // The words of the kernel command line (PROC/cmdline, up to its "--") that make the device a
    // console, as they are written there: console=serial0,115200. The name before the comma is
    // looked up as DEV/NAME, so that serial0 counts for the device it leads to.
    std::vector<std::string> kernelConsoles;

    bool Found() const { return !processes.empty() || !kernelConsoles.empty(); }
};

// The console use of the character device at the system path `path`; nothing when no character
// device is there.
ConsoleUse FindConsoleUse(const SystemRoots& roots, const std::string& path);

struct SerialConsole {
    SerialDevice device;
    ConsoleUse use;
};

// ---- Known obstacles ---------------------------------------------------------------------------

struct BrailleAdapter {
    std::string usbFolder;  // under the sys root
    std::string ids;        // "1a86:7523"
    std::string kernelName; // empty when its serial device has vanished
};

struct Obstacles {
    // The serial devices present on which a login console runs.
    std::vector<SerialConsole> consoles;
    // ModemManager's processes, when a ttyACM device is present; and those devices.
    std::vector<pid_t> modemManager;
    std::vector<SerialDevice> modemDevices;
    // The brltty rules file in effect (as a path under the roots), when a CH340 or CP210x
    // adapter is plugged in; and those adapters.
    std::string brlttyRules;
    std::vector<BrailleAdapter> brailleAdapters;
};

Obstacles FindObstacles(const SystemRoots& roots, const std::vector<SerialDevice>& devices);

// ---- The program -------------------------------------------------------------------------------

// The report of sensor433-ports without arguments.
std::string PortsReport(const SystemRoots& roots, const UserIdentity& user);

// Runs the command line `args` (without the program name). Returns the exit status: 0 done,
// 1 wrong use, 2 failed.
int RunPorts(const std::vector<std::string>& args, const SystemRoots& roots,
             const UserIdentity& user, std::ostream& out, std::ostream& err);

// The --help text.
std::string PortsUsage();
