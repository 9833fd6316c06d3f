// A made-up system for sensor433-ports: folders laid out as /dev, /sys and /proc are, udev rule
// folders, an alias folder, and pseudo-terminals standing in for the serial devices.
#pragma once

#include "child_process.h"
#include "tests/scoped_env.h"
#include "tools/ports/ports.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

// A pseudo-terminal whose device side nobody holds: a character device of the test's own.
class Terminal
{
  public:
    Terminal()
    {
        int device = -1;
        if (openpty(&controller_, &device, nullptr, nullptr, nullptr) == 0) {
            path_ = ttyname(device);
            close(device);
        }
    }
    ~Terminal() { close(controller_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    const std::string& Path() const { return path_; }

  private:
    int controller_ = -1;
    std::string path_;
};

class SystemTree
{
  public:
    SystemTree() : config_("XDG_CONFIG_HOME", (dir_.Path() + "/config").c_str())
    {
        roots.dev = dir_.Path() + "/dev";
        roots.sys = dir_.Path() + "/sys";
        roots.proc = dir_.Path() + "/proc";
        roots.udevRules = {dir_.Path() + "/etc/udev/rules.d", dir_.Path() + "/lib/udev/rules.d"};
        for (const std::string& folder :
             {roots.dev + "/serial/by-id", roots.sys + "/class/tty", roots.sys + "/bus/usb/devices",
              roots.proc, roots.udevRules[0], roots.udevRules[1]})
            std::filesystem::create_directories(folder);
    }

    SystemRoots roots;
    std::string Root() const { return dir_.Path(); }
    std::string Aliases() const { return dir_.Path() + "/config/sensor433/ports"; }

    // A device node /dev/NAME: a link to a fresh pseudo-terminal. Returns the terminal's path.
    std::string Node(const std::string& name)
    {
        terminals_.push_back(std::make_unique<Terminal>());
        Link(roots.dev + "/" + name, terminals_.back()->Path());
        return terminals_.back()->Path();
    }

    // Opens the device node /dev/NAME to its group alone (mode 0660), and makes that group one
    // other than root's when it is root's (dialout's number; only root gets there). Returns the
    // group.
    gid_t ForItsGroup(const std::string& name) const
    {
        const std::string node = roots.dev + "/" + name;
        struct stat info {
        };
        if (chmod(node.c_str(), 0660) != 0 || stat(node.c_str(), &info) != 0)
            return 0;
        if (info.st_gid == 0 && chown(node.c_str(), static_cast<uid_t>(-1), 20) == 0)
            return 20;
        return info.st_gid;
    }

    // A USB adapter on the bus at `port` ("1-2"), with its serial port `kernelName` (ttyUSB0
    // behind a usb-serial driver, ttyACM0 behind cdc_acm, or none when it has vanished) and, if
    // `byId` is given, its /dev/serial/by-id name.
    void UsbAdapter(const std::string& port, const std::string& vendor, const std::string& product,
                    const std::string& text, const std::string& kernelName,
                    const std::string& driver, const std::string& byId = "")
    {
        const std::string usb = roots.sys + "/devices/pci0000:00/0000:00:14.0/usb1/" + port;
        const std::string interface = usb + "/" + port + ":1.0";
        std::filesystem::create_directories(interface);
        WriteFileText(usb + "/idVendor", vendor + "\n");
        WriteFileText(usb + "/idProduct", product + "\n");
        WriteFileText(usb + "/product", text + "\n");
        Link(roots.sys + "/bus/usb/devices/" + port, usb);
        if (kernelName.empty())
            return;
        // A usb-serial port is a device of its own under the interface; cdc_acm's tty hangs
        // straight off the interface.
        const bool acm = kernelName.rfind("ttyACM", 0) == 0;
        const std::string device = acm ? interface : interface + "/" + kernelName;
        Driver(device, acm ? "usb" : "usb-serial", driver);
        Tty(kernelName, device);
        Node(kernelName);
        if (!byId.empty())
            Link(roots.dev + "/serial/by-id/" + byId, "../../" + kernelName);
    }

    // A built-in port ttySn whose UART reads as `type` (0: none answers), with its device node.
    void BuiltInPort(const std::string& kernelName, int type)
    {
        const std::string device = roots.sys + "/devices/platform/serial8250";
        std::filesystem::create_directories(device);
        Driver(device, "platform", "serial8250");
        const std::string tty = Tty(kernelName, device);
        WriteFileText(tty + "/type", std::to_string(type) + "\n");
        Node(kernelName);
    }

    // A UART of the board itself, as a Raspberry Pi has: the PL011 (ttyAMA0, driver uart-pl011)
    // or the mini UART (ttyS0, bcm2835-aux-uart) at `address` on the platform bus, with its
    // device node. Returns the node's pseudo-terminal.
    std::string BoardUart(const std::string& kernelName, const std::string& address,
                          const std::string& driver)
    {
        const std::string device = roots.sys + "/devices/platform/soc/" + address;
        std::filesystem::create_directories(device);
        Driver(device, "platform", driver);
        WriteFileText(Tty(kernelName, device) + "/type", "4\n");
        return Node(kernelName);
    }

    // Makes the device node /dev/NAME the controlling terminal of the process `pid` (PID/stat,
    // whose name in parentheses is `comm`), and its command line `commandLine`, words separated
    // by NULs as the kernel gives them.
    void OnTerminal(int pid, const std::string& comm, const std::string& name,
                    const std::string& commandLine = "") const
    {
        struct stat node {
        };
        unsigned long long terminal = 0;
        if (stat((roots.dev + "/" + name).c_str(), &node) == 0) {
            const unsigned long long low = minor(node.st_rdev) & 0xff;
            const unsigned long long high = minor(node.st_rdev) & ~0xffu;
            terminal =
                low | (static_cast<unsigned long long>(major(node.st_rdev)) << 8) | (high << 12);
        }
        const std::string folder = roots.proc + "/" + std::to_string(pid);
        WriteFileText(folder + "/stat", std::to_string(pid) + " (" + comm + ") S 1 " +
                                            std::to_string(pid) + " " + std::to_string(pid) + " " +
                                            std::to_string(terminal) + " -1 4194560 0\n");
        if (!commandLine.empty())
            WriteFileText(folder + "/cmdline", commandLine);
    }

    void KernelCommandLine(const std::string& text) const
    {
        WriteFileText(roots.proc + "/cmdline", text);
    }

    // A tty without a device behind it, as a virtual console is.
    void VirtualTty(const std::string& kernelName)
    {
        const std::string tty = roots.sys + "/devices/virtual/tty/" + kernelName;
        std::filesystem::create_directories(tty);
        Link(roots.sys + "/class/tty/" + kernelName, tty);
    }

    // A process with its name and descriptors (links to `targets`, numbered from 3), run by
    // `user` (real and effective) from the program `exe` (by default, root from /usr/bin).
    void Process(int pid, const std::string& comm, const std::vector<std::string>& targets = {},
                 uid_t user = 0, const std::string& exe = "")
    {
        const std::string folder = roots.proc + "/" + std::to_string(pid);
        std::filesystem::create_directories(folder + "/fd");
        WriteFileText(folder + "/comm", comm + "\n");
        const std::string id = std::to_string(user);
        WriteFileText(folder + "/status",
                      "Name:\t" + comm + "\nUmask:\t0022\nState:\tS (sleeping)\n" + "Uid:\t" + id +
                          "\t" + id + "\t" + id + "\t" + id + "\nGid:\t0\t0\t0\t0\n");
        Link(folder + "/exe", exe.empty() ? "/usr/bin/" + comm : exe);
        int fd = 3;
        for (const std::string& target : targets)
            Link(folder + "/fd/" + std::to_string(fd++), target);
    }

    void Locks(const std::string& text) const { WriteFileText(roots.proc + "/locks", text); }

    void Alias(const std::string& name, const std::string& target) const
    {
        std::filesystem::create_directories(Aliases());
        Link(Aliases() + "/" + name, target);
    }

    static void Link(const std::string& link, const std::string& target)
    {
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        std::filesystem::create_symlink(target, link);
    }

  private:
    void Driver(const std::string& device, const std::string& bus, const std::string& driver)
    {
        const std::string folder = roots.sys + "/bus/" + bus + "/drivers/" + driver;
        std::filesystem::create_directories(folder);
        if (!PathExists(device + "/driver"))
            Link(device + "/driver", folder);
    }
    std::string Tty(const std::string& kernelName, const std::string& device)
    {
        const std::string tty = device + "/tty/" + kernelName;
        std::filesystem::create_directories(tty);
        Link(tty + "/device", device);
        Link(roots.sys + "/class/tty/" + kernelName, tty);
        return tty;
    }

    TempDir dir_;
    ScopedEnv config_;
    std::vector<std::unique_ptr<Terminal>> terminals_;
};
