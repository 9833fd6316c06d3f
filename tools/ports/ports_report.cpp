// The report of sensor433-ports: the port list's entries, the serial devices present and the
// known obstacles, login consoles among them, as plain text for a terminal or a bug report.
#include "tools/ports/ports.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace
{

// Where detail lines begin under a port entry and under a device.
const char* const EntryDetail = "        ";
const char* const DeviceDetail = "    ";

// The mask starts at the owner's read bit, 0400, and moves right once per letter, so mode 0660
// gives crw-rw----. The leading c is fixed, as the text is meant for character devices, and bits
// above the nine permissions are not shown.
std::string ModeText(mode_t mode)
{
    std::string text = "c";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        text += (mode & (0400 >> bit)) != 0 ? letters[bit] : '-';
    }
    return text;
}

// The name goes through Escaped because a process chooses it itself; the pid still identifies a
// process whose name is empty.
std::string Program(const DeviceHolder& holder)
{
    return (holder.program.empty() ? "a program" : Escaped(holder.program)) + " (pid " +
           std::to_string(holder.pid) + ")";
}

// Whether the user may open the device, and what to do when not: two short lines rather than
// one that a terminal would wrap.
std::vector<std::string> AccessLines(const DeviceState& state, const UserIdentity& user)
{
    const std::string group = Escaped(GroupName(state.access.group));
    // Without a known name the command shows $USER, which the user's shell fills in when the line
    // is pasted.
    const std::string account = user.name.empty() ? "$USER" : Escaped(user.name);
    switch (state.access.access) {
    case Access::Allowed:
        return {"you may open it"};
    case Access::JoinGroup:
        return {"you may not open it: join the group " + group + " (sudo adduser " + account + " " +
                    group + ")",
                "and log in again: a new group counts from the next login"};
    case Access::LogInAgain:
        return {"you may not open it yet: you joined the group " + group,
                "after this login began; log out and in again"};
    // Denied leaves the switch for the return below it, so the function also ends in a return for
    // a value that no case names.
    case Access::Denied:
        break;
    }
    return {"you may not open it: its permissions (" + ModeText(state.node.st_mode) + ", group " +
                group + ")",
            "let no group of users in; only root may change that"};
}

// The holders, one a line, each with its lock; then locks of processes not seen holding the
// device.
std::vector<std::string> HolderLines(const DeviceState& state)
{
    std::vector<std::string> lines;
    // The set drops repeated pids and sorts them. Erasing a holder's pid both tells whether it has
    // a lock and takes it off the list, so only lockers that are no known holders remain. With
    // holders 10 and 20 and lockers 20 and 30, the lines say 10 not locked, 20 locked, and 30 seen
    // only by its lock.
    std::set<pid_t> locksLeft(state.lockers.begin(), state.lockers.end());
    for (const DeviceHolder& holder : state.holders.holders) {
        const bool locked = locksLeft.erase(holder.pid) != 0;
        lines.push_back(Program(holder) + (locked ? ", locked" : ", not locked"));
    }
    // A pid of zero or less names no single process, so the line then says just "a process".
    for (const pid_t pid : locksLeft) {
        lines.push_back(
            (pid > 0 ? "the process " + std::to_string(pid) : std::string("a process")) +
            ", seen only by its lock");
    }
    // This test has to come before the line about hidden processes is added, or the list would no
    // longer be empty. With no holder, no lock and two hidden processes, the result is "nobody
    // that you can see" followed by the count; a plain "nobody" is kept for when nothing was
    // hidden.
    if (lines.empty()) {
        lines.push_back(state.holders.unseen > 0 ? "nobody that you can see" : "nobody");
    }
    if (state.holders.unseen > 0) {
        const int unseen = state.holders.unseen;
        lines.push_back(
            "(" + std::to_string(unseen) +
            (unseen == 1 ? " process of another user is" : " processes of other users are") +
            " hidden from you; root sees them all)");
    }
    return lines;
}

// The label column of an entry's or a device's details.
void Row(std::ostream& out, const char* indent, const char* label, const std::string& value)
{
    std::string padded = label;
    // Thirteen columns leave two blanks after the longest labels in use, such as "kernel name"
    // with eleven letters. A longer label than thirteen would be cut, since resize also shortens.
    // An empty label becomes all blanks, which lines a continuation up under the value above it.
    padded.resize(13, ' ');
    out << indent << padded << value << "\n";
}

// The state must be that of a present device, because the access lines may print its mode; both
// callers return earlier when it is missing. Each label stands on the first line of its group
// only.
void WriteState(std::ostream& out, const DeviceState& state, const UserIdentity& user,
                const char* indent)
{
    const std::vector<std::string> access = AccessLines(state, user);
    for (size_t i = 0; i < access.size(); ++i) {
        Row(out, indent, i == 0 ? "access" : "", access[i]);
    }
    const std::vector<std::string> holders = HolderLines(state);
    for (size_t i = 0; i < holders.size(); ++i) {
        Row(out, indent, i == 0 ? "held by" : "", holders[i]);
    }
}

// The result points into the caller's vector and is valid only while that vector stays unchanged.
// Comparing numbers finds the device whatever link led to it; null means that no listed device has
// this number.
const SerialDevice* DeviceWithNumber(const SystemRoots& roots,
                                     const std::vector<SerialDevice>& devices, dev_t number)
{
    for (const SerialDevice& device : devices) {
        struct stat node {
        };
        if (stat(UnderRoot(roots, device.path).c_str(), &node) == 0 && S_ISCHR(node.st_mode) &&
            node.st_rdev == number) {
            return &device;
        }
    }
    return nullptr;
}

// The entry's name is already written when the cases part, so each branch has to finish that line
// itself. An alias gets its details in rows below, while a built-in port is settled on the one
// line unless a UART answers.
void WriteEntry(std::ostream& out, const SystemRoots& roots, const UserIdentity& user,
                const std::vector<SerialDevice>& devices, const PortListEntry& entry)
{
    std::string name = entry.name;
    // Six columns hold the longest name, com99, and a blank.
    name.resize(6, ' ');
    out << "  " << name;
    const std::string notInList = entry.inList ? "" : " (not in the program's list)";
    // An alias path that is no link has an empty device, so there is nothing to inspect and the
    // entry ends here.
    if (entry.alias && entry.target.empty()) {
        out << "alias " << Escaped(entry.path) << notInList << "\n";
        Row(out, EntryDetail, "leads to", "nothing: it is not a link, and opens as it is");
        return;
    }
    const DeviceState state = InspectDevice(roots, user, entry.device);
    if (entry.alias) {
        out << "alias " << Escaped(entry.path) << notInList << "\n";
        Row(out, EntryDetail, "leads to", Escaped(entry.target));
        if (!state.present) {
            Row(out, EntryDetail, "device", "missing: no device is there now (unplugged?)");
            return;
        }
        // The device number may be read only after the check for presence. A device that is not
        // among the listed ones is shown by its resolved path instead of a kernel name.
        const SerialDevice* device = DeviceWithNumber(roots, devices, state.node.st_rdev);
        Row(out, EntryDetail, "device",
            Escaped(device != nullptr
                        ? device->kernelName
                        : fs::weakly_canonical(UnderRoot(roots, entry.device)).string()) +
                ", present");
    } else {
        const std::string kernelName = fs::path(entry.path).filename();
        const std::string path = Escaped(entry.path);
        if (!state.present) {
            out << path << ": no such device\n";
            return;
        }
        // A ttyS node can exist without a UART behind it, so a node that is present is not enough.
        // The last part of the path, ttyS0 for /dev/ttyS0, is the name that sysfs knows.
        if (!UartAnswers(roots, kernelName)) {
            out << path << ": no serial port answers there\n";
            return;
        }
        out << path << ": a serial port answers there\n";
    }
    WriteState(out, state, user, EntryDetail);
}

void WriteDevice(std::ostream& out, const SystemRoots& roots, const UserIdentity& user,
                 const std::vector<PortListEntry>& entries, const SerialDevice& device)
{
    // The stable name is preferred because it also goes into the suggested link command below, and
    // a by-id name does not change with the order in which adapters are plugged in.
    const std::string shown = Escaped(device.stableName.empty() ? device.path : device.stableName);
    const std::string path = Escaped(device.path);
    out << "  " << shown << "\n";
    Row(out, DeviceDetail, "kernel name", Escaped(device.kernelName) + " (" + path + ")");
    Row(out, DeviceDetail, "driver", device.driver.empty() ? "unknown" : Escaped(device.driver));
    if (!device.usbVendor.empty()) {
        Row(out, DeviceDetail, "USB",
            Escaped(device.usbVendor) + ":" + Escaped(device.usbProduct) +
                (device.usbProductText.empty() ? ""
                                               : " \"" + Escaped(device.usbProductText) + "\""));
    }
    const DeviceState state = InspectDevice(roots, user, device.path);
    // Without a node there is no number to match the entries against and no access to judge, so
    // the rest is left out.
    if (!state.present) {
        Row(out, DeviceDetail, "device node", "missing: " + path + " does not exist");
        return;
    }
    std::string leadsHere;
    // Each entry is followed to its device number, so an alias through a by-id link and a built-in
    // entry for the same port both count. Two matches read as "com1, com5", in the order of the
    // entries.
    for (const PortListEntry& entry : entries) {
        struct stat node {
        };
        if (stat(UnderRoot(roots, entry.device).c_str(), &node) == 0 && S_ISCHR(node.st_mode) &&
            node.st_rdev == state.node.st_rdev) {
            leadsHere += (leadsHere.empty() ? "" : ", ") + entry.name;
        }
    }
    if (leadsHere.empty()) {
        Row(out, DeviceDetail, "port entry", "none; to make com1 lead here:");
        Row(out, DeviceDetail, "", "sensor433-ports link com1 " + shown);
    } else {
        Row(out, DeviceDetail, "port entry", leadsHere);
    }
    WriteState(out, state, user, DeviceDetail);
}

std::string PidList(const std::vector<pid_t>& pids)
{
    std::string text;
    for (const pid_t pid : pids) {
        text += (text.empty() ? "" : ", ") + std::to_string(pid);
    }
    return text;
}

// A login console, and how to switch it off while the port stays on: raspi-config does both on
// Raspberry Pi OS; elsewhere the kernel's console goes from its command line, and the getty
// that systemd starts on a port with serial-getty@DEVICE.service.
void WriteConsole(std::ostream& out, const SerialConsole& console)
{
    const SerialDevice& device = console.device;
    const std::string kernelName = Escaped(device.kernelName);
    out << "  A login console runs on "
        << (device.stableName.empty() ? Escaped(device.path)
                                      : Escaped(device.stableName) + " (" + kernelName + ")")
        << ":\n";
    for (const DeviceHolder& process : console.use.processes) {
        out << "    " << Program(process) << " holds it\n";
    }
    // The words are printed one a line here and also joined, so that the advice below can name
    // exactly what to remove, as in "console=ttyS0,115200 and console=tty5".
    std::string words;
    for (const std::string& word : console.use.kernelConsoles) {
        out << "    the kernel command line makes it a console: " << Escaped(word) << "\n";
        words += (words.empty() ? "" : " and ") + Escaped(word);
    }
    out << "  A console writes to the receiver (a login prompt, the kernel's messages), takes\n"
           "  its lines for user names and keeps the port from sensor433. Switch the serial\n"
           "  console off and keep the serial port itself on. On Raspberry Pi OS, run\n"
           "  'sudo raspi-config', Interface Options > Serial Port: a login shell over serial\n"
           "  No, the serial port hardware Yes; then reboot. Elsewhere:";
    // The kernel reads its command line at boot, so removing a word takes a reboot to have effect.
    // With only a getty on the port, the other branch needs none: disable --now stops the service
    // at once as well as at later boots.
    if (!words.empty()) {
        out << " remove " << words
            << " from the\n"
               "  kernel command line (on a Raspberry Pi, /boot/firmware/cmdline.txt), run\n"
               "  'sudo systemctl disable --now serial-getty@"
            << kernelName << ".service' and reboot.\n";
    } else {
        out << " run\n  'sudo systemctl disable --now serial-getty@" << kernelName
            << ".service'.\n";
    }
}

void WriteObstacles(std::ostream& out, const Obstacles& found)
{
    // FindObstacles clears the modem devices when ModemManager is not running, and the adapters
    // when no brltty rules are in force, so testing the service side of each pair is enough to
    // tell whether a section has anything to say.
    if (found.consoles.empty() && found.modemManager.empty() && found.brlttyRules.empty()) {
        return;
    }
    out << "\nKnown obstacles:\n";
    for (const SerialConsole& console : found.consoles) {
        WriteConsole(out, console);
    }
    if (!found.modemManager.empty()) {
        out << "  ModemManager is running (pid " << PidList(found.modemManager)
            << "). It probes every new ttyACM device\n"
               "  for a modem for several seconds after it appears, and holds the port meanwhile.\n"
               "  To make it leave a device alone, give the device the udev property\n"
               "  ID_MM_DEVICE_IGNORE, for instance in /etc/udev/rules.d/99-sensor433.rules:\n";
        // A set, so that two receivers of the same model give one rule instead of the same line
        // twice. A device with USB ids is matched by them and keeps its rule under another kernel
        // name; one without can be matched by kernel name only. ATTRS also looks at the parents of
        // the tty, where the USB ids are found.
        std::set<std::string> rules;
        for (const SerialDevice& device : found.modemDevices) {
            rules.insert(device.usbVendor.empty()
                             ? "KERNEL==\"" + Escaped(device.kernelName) + "\""
                             : "ATTRS{idVendor}==\"" + Escaped(device.usbVendor) +
                                   "\", ATTRS{idProduct}==\"" + Escaped(device.usbProduct) + "\"");
        }
        for (const std::string& rule : rules) {
            out << "    " << rule << ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        }
        out << "  then run 'sudo udevadm control --reload-rules' and plug the receiver in again.\n";
    }
    if (!found.brlttyRules.empty()) {
        out << "  brltty's udev rules are installed (" << Escaped(found.brlttyRules)
            << ").\n"
               "  They hand CH340 and CP210x adapters to brltty, a braille display driver, which\n"
               "  takes the adapter over, so that its serial device vanishes right after "
               "plug-in.\n";
        // An adapter without a kernel name was found on the USB bus alone, so its serial device is
        // gone already. The last part of its folder, such as 1-2, tells which USB port it sits in.
        for (const BrailleAdapter& adapter : found.brailleAdapters) {
            out << "    " << Escaped(adapter.ids) << " at "
                << Escaped(fs::path(adapter.usbFolder).filename().string()) << ": "
                << (adapter.kernelName.empty() ? "plugged in, but its serial device has vanished"
                                               : Escaped(adapter.kernelName) + ", may vanish")
                << "\n";
        }
        // Only the file's name goes into the command, because udev lets a file in
        // /etc/udev/rules.d replace one of the same name in its library folder. For
        // /usr/lib/udev/rules.d/85-brltty.rules the link is made as 85-brltty.rules, and leading
        // to /dev/null it switches those rules off.
        out << "  Without a braille display, remove brltty (sudo apt-get remove brltty) or switch\n"
               "  its rules off (sudo ln -s /dev/null /etc/udev/rules.d/"
            << Escaped(fs::path(found.brlttyRules).filename().string())
            << "),\n"
               "  then plug the adapter in again.\n";
    }
}

} // namespace

std::string PortsReport(const SystemRoots& roots, const UserIdentity& user)
{
    std::ostringstream out;
    // Both lists are read once, before anything is written, since the entries are explained by the
    // devices and the devices by the entries. The sections therefore work from the same lists,
    // though the state of each device is inspected anew as it is written.
    const std::vector<SerialDevice> devices = ListSerialDevices(roots);
    const std::vector<PortListEntry> entries = ListPortEntries();

    out << "Port list entries:\n";
    if (entries.empty()) {
        out << "  none: no alias folder and no built-in ports\n";
    }
    for (const PortListEntry& entry : entries) {
        WriteEntry(out, roots, user, devices, entry);
    }
    out << "\nSerial devices present:\n";
    if (devices.empty()) {
        out << "  none\n";
    }
    for (const SerialDevice& device : devices) {
        WriteDevice(out, roots, user, entries, device);
    }
    // The obstacles are judged from the devices listed above, so a device plugged in since then
    // has no console or ModemManager advice here.
    WriteObstacles(out, FindObstacles(roots, devices));
    return out.str();
}
