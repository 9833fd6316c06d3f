// The serial devices the kernel lists, their stable names (by-id, or a board's serial0 and
// serial1), and where the port list's entries lead.
#include "app/port_list.h"
#include "serial/port_alias.h"
#include "serial/serial.h"
#include "tools/ports/ports.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Walks from `start` up towards (not into) `top` and returns the first folder for which `wanted`
// holds, or an empty path.
template <class Wanted> fs::path FirstAncestor(fs::path start, const fs::path& top, Wanted wanted)
{
    // The comparison with top is textual, so both paths must be canonical, as ListSerialDevices
    // passes them. With top /sys, a start of /sys/devices/a/b tries b, a and devices, then stops
    // before /sys. An empty start gives an empty result.
    for (fs::path folder = start; folder.has_relative_path() && folder != top;
         folder = folder.parent_path()) {
        if (wanted(folder)) {
            return folder;
        }
        // The sys root's own parents are not the device's.
        if (folder.parent_path() == folder) {
            break;
        }
    }
    return fs::path();
}

// The driver of the port: the first driver up the device's folders, past the generic port layer
// that newer kernels put between a UART and its driver.
std::string Driver(const fs::path& device, const fs::path& top)
{
    // A link into serial-base is passed over and the walk goes on upwards. A link ending in
    // bus/usb-serial/drivers/ch341-uart is accepted, and its last part, ch341-uart, becomes the
    // name.
    const fs::path folder = FirstAncestor(device, top, [](const fs::path& candidate) {
        const std::string driver = LinkText(candidate / "driver");
        return !driver.empty() && driver.find("/bus/serial-base/") == std::string::npos;
    });
    return folder.empty() ? std::string()
                          : fs::path(LinkText(folder / "driver")).filename().string();
}

// A path that does not resolve gives an empty one instead of an exception; ListSerialDevices reads
// that as a tty without a device.
fs::path Canonical(const fs::path& path)
{
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? fs::path() : real;
}

} // namespace

// An empty type counts as no answer, just as 0 does, so ListSerialDevices asks this of ttyS names
// alone.
bool UartAnswers(const SystemRoots& roots, const std::string& kernelName)
{
    const std::string type = FirstLine(roots.sys + "/class/tty/" + kernelName + "/type");
    return !type.empty() && type != "0";
}

// deviceClass is filled in whatever the answer. Majors 136 to 143 are Linux's Unix98
// pseudo-terminals, accepted by number even when the subsystem link gives no class.
bool IsTerminal(const SystemRoots& roots, dev_t device, std::string& deviceClass)
{
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    deviceClass = fs::path(LinkText(roots.sys + "/dev/char/" + number + "/subsystem")).filename();
    const bool pseudoTerminal = major(device) >= 136 && major(device) <= 143;
    return deviceClass == "tty" || pseudoTerminal;
}

// Names are matched by device number, so every path to one device gets the same name. Links are
// looked up under the given roots, but the returned name begins with plain /dev. A by-id name wins
// over a board name.
std::string StableName(const SystemRoots& roots, const std::string& path)
{
    struct stat device {
    };
    if (stat(UnderRoot(roots, path).c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return std::string();
    }
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(roots.dev + "/serial/by-id", error)) {
        struct stat other {
        };
        if (stat(entry.path().c_str(), &other) == 0 && S_ISCHR(other.st_mode) &&
            other.st_rdev == device.st_rdev) {
            names.push_back(entry.path().filename());
        }
    }
    if (!names.empty()) {
        // Directory order is unspecified; taking the smallest name keeps the answer the same from
        // run to run when several links lead to one device.
        return "/dev/serial/by-id/" + *std::min_element(names.begin(), names.end());
    }
    for (const char* board : {"/dev/serial0", "/dev/serial1"}) {
        struct stat other {
        };
        if (stat(UnderRoot(roots, board).c_str(), &other) == 0 && S_ISCHR(other.st_mode) &&
            other.st_rdev == device.st_rdev) {
            return board;
        }
    }
    return std::string();
}

bool IsBoardSerialName(const std::string& path)
{
    return path == "/dev/serial0" || path == "/dev/serial1";
}

std::vector<SerialDevice> ListSerialDevices(const SystemRoots& roots)
{
    std::vector<SerialDevice> devices;
    const fs::path top = Canonical(roots.sys);
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(roots.sys + "/class/tty", error)) {
        const std::string name = entry.path().filename();
        // Virtual consoles, pseudo-terminals and the like have no device behind them.
        const fs::path device = Canonical(entry.path() / "device");
        // The kernel can register ttyS names for UARTs that are not fitted, so these must also
        // answer; other names need only a device.
        if (device.empty() || (name.rfind("ttyS", 0) == 0 && !UartAnswers(roots, name))) {
            continue;
        }
        SerialDevice found;
        found.kernelName = name;
        found.path = "/dev/" + name;
        found.stableName = StableName(roots, found.path);
        found.driver = Driver(device, top);
        // A USB tty's device link leads to an interface such as 1-2:1.0 or below it, while
        // idVendor lies further up, in the folder of the USB device, 1-2.
        const fs::path usb = FirstAncestor(device, top, [](const fs::path& candidate) {
            return fs::exists(candidate / "idVendor");
        });
        if (!usb.empty()) {
            found.usbFolder = usb;
            found.usbVendor = FirstLine(usb / "idVendor");
            found.usbProduct = FirstLine(usb / "idProduct");
            found.usbProductText = FirstLine(usb / "product");
        }
        devices.push_back(found);
    }
    // The order is that of text, so ttyUSB10 comes before ttyUSB2.
    std::sort(devices.begin(), devices.end(), [](const SerialDevice& a, const SerialDevice& b) {
        return a.kernelName < b.kernelName;
    });
    return devices;
}

std::vector<PortListEntry> ListPortEntries()
{
    std::vector<PortListEntry> entries;
    const std::string folder = SerialAliasFolder();
    for (int number = 1; number <= 99; ++number) {
        PortListEntry entry;
        entry.name = "com" + std::to_string(number);
        entry.inList = InPortList(entry.name.c_str());
        char path[PATH_MAX];
        if (SerialDevicePath(entry.name.c_str(), path, sizeof path) != SerialOk) {
            continue;
        }
        entry.path = path;
        // Folder and name are joined without a separator, so the match counts on the folder's text
        // ending in its own slash.
        entry.alias = !folder.empty() && entry.path == folder + entry.name;
        if (!entry.alias && !entry.inList) {
            continue;
        }
        entry.device = entry.path;
        if (entry.alias) {
            // From the folder /x/ports/, a target of ../ttyS0 gives /x/ttyS0. Only the text is
            // worked on, so a dangling link still yields its path. An empty target leaves device
            // empty, which WriteEntry catches before it inspects anything.
            entry.target = LinkText(entry.path);
            // A relative link is read from the alias folder, as the kernel does.
            entry.device = entry.target.empty() || entry.target[0] == '/'
                               ? entry.target
                               : (fs::path(folder) / entry.target).lexically_normal().string();
        }
        entries.push_back(entry);
    }
    return entries;
}
