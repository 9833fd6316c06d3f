// System services that are known to take a receiver's port away: a login console on the port
// (ports_consoles.cpp), ModemManager, which probes new ttyACM devices for modems, and brltty, whose
// udev rules claim CH340 and CP210x adapters for braille displays, so that their serial device
// vanishes right after plug-in.
#include "tools/ports/ports.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace
{

// The USB-to-serial chips that brltty's rules claim, as vendor:product, and their drivers.
const std::set<std::string> BrailleIds = {"1a86:7523", "10c4:ea60"};
const std::set<std::string> BrailleDrivers = {"ch341-uart", "cp210x"};

// A rules file that an administrator has emptied or linked to /dev/null to switch it off.
bool Masked(const fs::path& file)
{
    std::error_code error;
    if (LinkText(file) == "/dev/null") {
        return true;
    }
    return fs::is_regular_file(file, error) && fs::file_size(file, error) == 0;
}

// The brltty rules file that udev would read, or "".
std::string BrlttyRules(const SystemRoots& roots)
{
    std::set<std::string> seen;
    for (const std::string& folder : roots.udevRules) {
        std::error_code error;
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
            files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            const std::string name = file.filename();
            // A file of the same name in an earlier folder hides this one.
            if (!seen.insert(name).second || name.find("brltty") == std::string::npos ||
                file.extension() != ".rules" || Masked(file)) {
                continue;
            }
            return file.string();
        }
    }
    return std::string();
}

std::vector<BrailleAdapter> BrailleAdapters(const SystemRoots& roots,
                                            const std::vector<SerialDevice>& devices)
{
    std::vector<BrailleAdapter> adapters;
    for (const SerialDevice& device : devices) {
        const std::string ids = device.usbVendor + ":" + device.usbProduct;
        if (BrailleIds.count(ids) != 0 || BrailleDrivers.count(device.driver) != 0) {
            adapters.push_back({device.usbFolder, ids, device.kernelName});
        }
    }
    // A claimed adapter stays on the USB bus, without its serial device.
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(roots.sys + "/bus/usb/devices", error)) {
        const std::string ids =
            FirstLine(entry.path() / "idVendor") + ":" + FirstLine(entry.path() / "idProduct");
        std::error_code ignored;
        const std::string folder = fs::canonical(entry.path(), ignored).string();
        const bool listed =
            std::any_of(adapters.begin(), adapters.end(),
                        [&](const BrailleAdapter& known) { return known.usbFolder == folder; });
        if (BrailleIds.count(ids) != 0 && !listed) {
            adapters.push_back({folder, ids, std::string()});
        }
    }
    return adapters;
}

} // namespace

Obstacles FindObstacles(const SystemRoots& roots, const std::vector<SerialDevice>& devices)
{
    Obstacles found;
    for (const SerialDevice& device : devices) {
        if (ConsoleUse use = FindConsoleUse(roots, device.path); use.Found()) {
            found.consoles.push_back({device, std::move(use)});
        }
    }
    for (const SerialDevice& device : devices) {
        if (device.kernelName.rfind("ttyACM", 0) == 0) {
            found.modemDevices.push_back(device);
        }
    }
    if (!found.modemDevices.empty()) {
        found.modemManager = SystemProcessesNamed(roots.proc, "ModemManager");
    }
    if (found.modemManager.empty()) {
        found.modemDevices.clear();
    }

    found.brailleAdapters = BrailleAdapters(roots, devices);
    if (!found.brailleAdapters.empty()) {
        found.brlttyRules = BrlttyRules(roots);
    }
    if (found.brlttyRules.empty()) {
        found.brailleAdapters.clear();
    }
    return found;
}
