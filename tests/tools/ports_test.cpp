// sensor433-ports' plain functions on made-up systems: the devices the kernel lists, where the
// port list's entries lead, who may open a device and who holds it, the known obstacles, and the
// link and unlink commands.
#include "system_tree.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace
{

const std::string Ch340 = "usb-1a86_USB_Serial-if00-port0";

UserIdentity Root()
{
    return UserIdentity{0, "root", {0}, {0}};
}

// A user who owns nothing here and is in no group of it.
UserIdentity Stranger()
{
    return UserIdentity{54321, "someone", {54321}, {54321}};
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to);
    return text;
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result Ports(const SystemTree& tree, const std::vector<std::string>& args,
             const UserIdentity& user = Root())
{
    std::ostringstream out, err;
    const int status = RunPorts(args, tree.roots, user, out, err);
    return {status, out.str(), err.str()};
}

// Every path under `root` with its link target, in sorted order, for seeing that nothing else
// was written.
std::string Listing(const std::string& root)
{
    std::set<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        lines.insert(entry.path().string() + " " + LinkTarget(entry.path()) + "\n");
    std::string listing;
    for (const std::string& line : lines)
        listing += line;
    return listing;
}

TEST(PortsDevices, ListsEveryPortWithADeviceBehindIt)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    tree.UsbAdapter("1-3", "2341", "0043", "Arduino Uno", "ttyACM0", "cdc_acm");
    tree.BuiltInPort("ttyS0", 4);
    tree.BuiltInPort("ttyS1", 0); // the kernel's placeholder: no UART answers
    tree.VirtualTty("tty1");
    // A second name for the adapter: the first in sorted order is the one shown.
    SystemTree::Link(tree.roots.dev + "/serial/by-id/usb-zz-second-name", "../../ttyUSB0");

    const std::vector<SerialDevice> devices = ListSerialDevices(tree.roots);
    ASSERT_EQ(devices.size(), 3u);
    const struct {
        std::string kernelName, stableName, driver, vendor, product, text;
    } expected[] = {
        {"ttyACM0", "", "cdc_acm", "2341", "0043", "Arduino Uno"},
        {"ttyS0", "", "serial8250", "", "", ""},
        {"ttyUSB0", "/dev/serial/by-id/" + Ch340, "ch341-uart", "1a86", "7523", "USB Serial"},
    };
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(expected[i].kernelName);
        EXPECT_EQ(devices[i].kernelName, expected[i].kernelName);
        EXPECT_EQ(devices[i].path, "/dev/" + expected[i].kernelName);
        EXPECT_EQ(devices[i].stableName, expected[i].stableName);
        EXPECT_EQ(devices[i].driver, expected[i].driver);
        EXPECT_EQ(devices[i].usbVendor, expected[i].vendor);
        EXPECT_EQ(devices[i].usbProduct, expected[i].product);
        EXPECT_EQ(devices[i].usbProductText, expected[i].text);
    }
    EXPECT_EQ(StableName(tree.roots, "/dev/ttyUSB0"), "/dev/serial/by-id/" + Ch340);
    EXPECT_EQ(StableName(tree.roots, "/dev/ttyACM0"), "");
    EXPECT_EQ(StableName(tree.roots, "/dev/ttyUSB7"), "");
}

TEST(PortsAccess, TheKernelsRuleOnOwnerGroupAndOthers)
{
    const uid_t owner = 1000;
    const gid_t dialout = 20;
    const UserIdentity member{2000, "member", {2000, dialout}, {2000, dialout}};
    const UserIdentity outsider{2000, "outsider", {2000}, {2000}};
    const UserIdentity newMember{2000, "new", {2000}, {2000, dialout}};
    const UserIdentity theOwner{owner, "owner", {owner}, {owner}};
    const struct {
        const char* what;
        mode_t mode;
        gid_t group;
        UserIdentity user;
        Access expected;
    } cases[] = {
        {"member of the group", 0660, dialout, member, Access::Allowed},
        {"not a member", 0660, dialout, outsider, Access::JoinGroup},
        {"member since this login began", 0660, dialout, newMember, Access::LogInAgain},
        {"open to everyone", 0666, dialout, outsider, Access::Allowed},
        {"read only for the group", 0640, dialout, member, Access::Denied},
        {"read only for the group, not a member", 0640, dialout, outsider, Access::Denied},
        {"the owner's bits alone count for the owner", 0066, dialout, theOwner, Access::Denied},
        {"the group's bits alone count for a member", 0606, dialout, member, Access::Denied},
        {"root's group is never advised", 0660, 0, outsider, Access::Denied},
        {"owner only", 0600, dialout, outsider, Access::Denied},
        {"root opens anything", 0000, dialout, Root(), Access::Allowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat device {
        };
        device.st_mode = S_IFCHR | c.mode;
        device.st_uid = owner;
        device.st_gid = c.group;
        const AccessCheck check = CheckAccess(device, c.user);
        EXPECT_EQ(check.access, c.expected);
        EXPECT_EQ(check.group, c.group);
    }
}

// The device is a file of a group the user is not in, whoever runs the test.
TEST(PortsAccess, ADeviceOfAnotherGroupSaysWhichGroupToJoin)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    const std::string node = tree.roots.dev + "/ttyUSB0";
    ASSERT_EQ(chmod(node.c_str(), 0660), 0);
    struct stat info {
    };
    ASSERT_EQ(stat(node.c_str(), &info), 0);
    if (info.st_gid == 0) {
        ASSERT_EQ(chown(node.c_str(), static_cast<uid_t>(-1), 20), 0); // only root gets here
    }
    ASSERT_EQ(stat(node.c_str(), &info), 0);
    const std::string group = GroupName(info.st_gid);

    const Result stranger = Ports(tree, {}, Stranger());
    EXPECT_NE(stranger.out.find("    access       you may not open it: join the group " + group +
                                " (sudo adduser someone " + group +
                                ")\n"
                                "                 and log in again: a new group counts from the "
                                "next login\n"),
              std::string::npos)
        << stranger.out;

    UserIdentity joined = Stranger();
    joined.accountGroups.push_back(info.st_gid);
    const Result later = Ports(tree, {}, joined);
    EXPECT_NE(later.out.find("    access       you may not open it yet: you joined the group " +
                             group +
                             "\n"
                             "                 after this login began; log out and in again\n"),
              std::string::npos)
        << later.out;

    // Linking it says so too.
    EXPECT_NE(Ports(tree, {"link", "com1", "ttyUSB0"}, Stranger())
                  .out.find("  but you may not open it yet: run 'sensor433-ports' to see why\n"),
              std::string::npos);

    joined.groups.push_back(info.st_gid);
    EXPECT_NE(Ports(tree, {}, joined).out.find("    access       you may open it\n"),
              std::string::npos);
}

TEST(PortsHolders, HoldersWithTheirLocksAndLocksAlone)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    const std::string pty = LinkTarget(tree.roots.dev + "/ttyUSB0");
    tree.Process(100, "minicom", {"/dev/null", tree.roots.dev + "/ttyUSB0"});
    tree.Process(200, "cat", {pty});
    tree.Process(300, "bash", {"/dev/null"});
    struct stat node {
    };
    ASSERT_EQ(stat(pty.c_str(), &node), 0);
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long long>(node.st_ino));
    char other[64];
    std::snprintf(other, sizeof other, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long long>(node.st_ino) + 1);
    tree.Locks(std::string("1: FLOCK  ADVISORY  WRITE 100 ") + file + " 0 EOF\n" +
               "1: -> FLOCK  ADVISORY  WRITE 200 " + file + " 0 EOF\n" + // waits: no lock
               "2: OFDLCK ADVISORY  READ  -1 " + file + " 0 EOF\n" +
               "3: POSIX  ADVISORY  WRITE 300 " + other + " 0 EOF\n" + "garbage\n" +
               "4: FLOCK  ADVISORY  WRITE 400 zz:yy:1 0 EOF\n");

    EXPECT_EQ(LockingProcesses(tree.roots.proc, node.st_dev, node.st_ino),
              (std::vector<pid_t>{-1, 100}));
    const DeviceState state = InspectDevice(tree.roots, Root(), "/dev/ttyUSB0");
    ASSERT_TRUE(state.present);
    ASSERT_EQ(state.holders.holders.size(), 2u);
    EXPECT_EQ(state.holders.holders[0].program, "minicom");
    EXPECT_EQ(state.holders.holders[1].pid, 200);

    EXPECT_NE(Ports(tree, {"link", "com1", "ttyUSB0"})
                  .out.find("  minicom (pid 100) holds it now; sensor433 can open it once that "
                            "lets go\n  cat (pid 200) holds it now;"),
              std::string::npos);

    const std::string report = Ports(tree, {}).out;
    EXPECT_NE(report.find("    held by      minicom (pid 100), locked\n"
                          "                 cat (pid 200), not locked\n"
                          "                 a process, seen only by its lock\n"),
              std::string::npos)
        << report;
}

// Processes whose descriptors the user may not look at are counted, so that "nobody" is not
// taken at its word.
TEST(PortsHolders, ProcessesHiddenFromTheUserAreCounted)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may look at every process";
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    tree.Process(100, "other", {"/dev/null"});
    std::filesystem::permissions(tree.roots.proc + "/100/fd", std::filesystem::perms::none);
    const std::string report = Ports(tree, {}).out;
    std::filesystem::permissions(tree.roots.proc + "/100/fd", std::filesystem::perms::owner_all);
    EXPECT_NE(report.find("    held by      nobody that you can see\n"
                          "                 (1 process of another user is hidden from you; root "
                          "sees them all)\n"),
              std::string::npos)
        << report;
}

// The whole report on one made-up system, every kind of entry in it.
TEST(PortsReport, WhereEachEntryLeadsAndWhatIsThere)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    tree.BuiltInPort("ttyS0", 4);
    tree.BuiltInPort("ttyS4", 0);
    tree.Alias("com2", "/dev/serial/by-id/" + Ch340);
    tree.Alias("com3", "/dev/ttyUSB9");
    tree.Alias("com7", "/dev/ttyS0");
    tree.Process(100, "minicom", {tree.roots.dev + "/ttyS0"});

    const Result run = Ports(tree, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Replace(run.out, tree.Root(), "ROOT"),
              "Port list entries:\n"
              "  com1  /dev/ttyS0: a serial port answers there\n"
              "        access       you may open it\n"
              "        held by      minicom (pid 100), not locked\n"
              "  com2  alias ROOT/config/sensor433/ports/com2\n"
              "        leads to     /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0\n"
              "        device       ttyUSB0, present\n"
              "        access       you may open it\n"
              "        held by      nobody\n"
              "  com3  alias ROOT/config/sensor433/ports/com3\n"
              "        leads to     /dev/ttyUSB9\n"
              "        device       missing: no device is there now (unplugged?)\n"
              "  com4  /dev/ttyS3: no such device\n"
              "  com5  /dev/ttyS4: no serial port answers there\n"
              "  com7  alias ROOT/config/sensor433/ports/com7 (not in the program's list)\n"
              "        leads to     /dev/ttyS0\n"
              "        device       ttyS0, present\n"
              "        access       you may open it\n"
              "        held by      minicom (pid 100), not locked\n"
              "\n"
              "Serial devices present:\n"
              "  /dev/ttyS0\n"
              "    kernel name  ttyS0 (/dev/ttyS0)\n"
              "    driver       serial8250\n"
              "    port entry   com1, com7\n"
              "    access       you may open it\n"
              "    held by      minicom (pid 100), not locked\n"
              "  /dev/serial/by-id/usb-1a86_USB_Serial-if00-port0\n"
              "    kernel name  ttyUSB0 (/dev/ttyUSB0)\n"
              "    driver       ch341-uart\n"
              "    USB          1a86:7523 \"USB Serial\"\n"
              "    port entry   com2\n"
              "    access       you may open it\n"
              "    held by      nobody\n");
}

TEST(PortsReport, ADeviceWithoutNodeOrEntry)
{
    SystemTree tree;
    tree.UsbAdapter("1-3", "2341", "0043", "Arduino Uno", "ttyACM0", "cdc_acm");
    tree.BuiltInPort("ttyS0", 4);
    std::filesystem::remove(tree.roots.dev + "/ttyS0");

    const std::string report = Ports(tree, {}).out;
    EXPECT_NE(report.find("  /dev/ttyACM0\n"
                          "    kernel name  ttyACM0 (/dev/ttyACM0)\n"
                          "    driver       cdc_acm\n"
                          "    USB          2341:0043 \"Arduino Uno\"\n"
                          "    port entry   none; to make com1 lead here:\n"
                          "                 sensor433-ports link com1 /dev/ttyACM0\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  com1  /dev/ttyS0: no such device\n"), std::string::npos);
    EXPECT_NE(report.find("    device node  missing: /dev/ttyS0 does not exist\n"),
              std::string::npos);
}

// ModemManager and brltty are named only when they are in a receiver's way.
TEST(PortsObstacles, NamedOnlyWhenDetected)
{
    enum Rules { NoRules, Installed, Masked, Emptied };
    enum Adapter { NoAdapter, Ch340Plugged, Cp210xVanished, OtherAdapter };
    const struct {
        const char* what;
        bool modemManager;
        bool acm;
        Rules rules;
        Adapter adapter;
        bool expectModemManager;
        const char* expectBraille; // the adapter's line, or nullptr for no brltty text
    } cases[] = {
        {"ModemManager and a ttyACM device", true, true, NoRules, NoAdapter, true, nullptr},
        {"ModemManager, no ttyACM device", true, false, NoRules, Ch340Plugged, false, nullptr},
        {"a ttyACM device, no ModemManager", false, true, NoRules, NoAdapter, false, nullptr},
        {"brltty's rules and a CH340", false, false, Installed, Ch340Plugged, false,
         "    1a86:7523 at 1-2: ttyUSB0, may vanish\n"},
        {"brltty's rules and a vanished CP210x", false, false, Installed, Cp210xVanished, false,
         "    10c4:ea60 at 1-4: plugged in, but its serial device has vanished\n"},
        {"brltty's rules, another adapter", false, false, Installed, OtherAdapter, false, nullptr},
        {"brltty's rules masked by a link", false, false, Masked, Ch340Plugged, false, nullptr},
        {"brltty's rules masked by an empty file", false, false, Emptied, Ch340Plugged, false,
         nullptr},
        {"a CH340 without brltty's rules", false, false, NoRules, Ch340Plugged, false, nullptr},
        {"both", true, true, Installed, Cp210xVanished, true,
         "    10c4:ea60 at 1-4: plugged in, but its serial device has vanished\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemTree tree;
        tree.Process(10, "systemd");
        if (c.modemManager)
            tree.Process(812, "ModemManager");
        if (c.acm)
            tree.UsbAdapter("1-3", "2341", "0043", "Arduino Uno", "ttyACM0", "cdc_acm");
        if (c.rules != NoRules)
            WriteFileText(tree.roots.udevRules[1] + "/85-brltty.rules", "# braille\n");
        if (c.rules == Masked)
            SystemTree::Link(tree.roots.udevRules[0] + "/85-brltty.rules", "/dev/null");
        if (c.rules == Emptied)
            WriteFileText(tree.roots.udevRules[0] + "/85-brltty.rules", "");
        if (c.adapter == Ch340Plugged)
            tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
        if (c.adapter == Cp210xVanished)
            tree.UsbAdapter("1-4", "10c4", "ea60", "CP2102 USB to UART", "", "");
        if (c.adapter == OtherAdapter)
            tree.UsbAdapter("1-5", "0403", "6001", "FT232R", "ttyUSB1", "ftdi_sio");

        const std::string report = Replace(Ports(tree, {}).out, tree.Root(), "ROOT");
        EXPECT_EQ(report.find("Known obstacles:") != std::string::npos,
                  c.expectModemManager || c.expectBraille != nullptr)
            << report;
        const std::string modemManager =
            "  ModemManager is running (pid 812). It probes every new ttyACM device\n"
            "  for a modem for several seconds after it appears, and holds the port meanwhile.\n"
            "  To make it leave a device alone, give the device the udev property\n"
            "  ID_MM_DEVICE_IGNORE, for instance in /etc/udev/rules.d/99-sensor433.rules:\n"
            "    ATTRS{idVendor}==\"2341\", ATTRS{idProduct}==\"0043\", "
            "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
            "  then run 'sudo udevadm control --reload-rules' and plug the receiver in again.\n";
        EXPECT_EQ(report.find(modemManager) != std::string::npos, c.expectModemManager) << report;
        if (c.expectBraille != nullptr) {
            EXPECT_NE(report.find("  brltty's udev rules are installed "
                                  "(ROOT/lib/udev/rules.d/85-brltty.rules).\n"),
                      std::string::npos)
                << report;
            EXPECT_NE(report.find(c.expectBraille), std::string::npos) << report;
            EXPECT_NE(report.find("(sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules)"),
                      std::string::npos)
                << report;
        } else {
            EXPECT_EQ(report.find("brltty"), std::string::npos) << report;
        }
    }
}

TEST(PortsLink, LinksTheStableNameAndReplacesAnAliasInOneStep)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    tree.UsbAdapter("1-3", "2341", "0043", "Arduino Uno", "ttyACM0", "cdc_acm");
    const std::string outside = Listing(tree.roots.dev) + Listing(tree.roots.sys);
    const std::string com1 = tree.Aliases() + "/com1";

    const Result first = Ports(tree, {"link", "com1", "/dev/ttyUSB0"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "com1 -> /dev/serial/by-id/" + Ch340 +
                             "\n  (the stable name of /dev/ttyUSB0: it leads to this adapter at "
                             "every plug-in)\n");
    EXPECT_EQ(LinkTarget(com1), "/dev/serial/by-id/" + Ch340);

    // A kernel name stands for its node; without a stable name, the node itself is linked.
    const Result second = Ports(tree, {"link", "com1", "ttyACM0"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out,
              "com1 -> /dev/ttyACM0\n  (it led to /dev/serial/by-id/" + Ch340 + " before)\n");
    EXPECT_EQ(LinkTarget(com1), "/dev/ttyACM0");

    // A stable name is linked as it is given.
    const Result third = Ports(tree, {"link", "com12", "/dev/serial/by-id/" + Ch340});
    EXPECT_EQ(third.out, "com12 -> /dev/serial/by-id/" + Ch340 + "\n");

    // Only the two aliases were written, and nothing was left beside them.
    EXPECT_EQ(Listing(tree.roots.dev) + Listing(tree.roots.sys), outside);
    EXPECT_EQ(Listing(tree.Aliases()), com1 + " /dev/ttyACM0\n" + tree.Aliases() +
                                           "/com12 /dev/serial/by-id/" + Ch340 + "\n");

    EXPECT_EQ(Ports(tree, {"unlink", "com1"}).out,
              "com1 no longer leads to /dev/ttyACM0; it opens /dev/ttyS0 now\n");
    EXPECT_FALSE(PathExists(com1));
    const Result again = Ports(tree, {"unlink", "com1"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "com1 has no alias; it opens /dev/ttyS0\n");
}

TEST(PortsLink, RefusesWhatItCannotDo)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    WriteFileText(tree.Root() + "/file", "not a device\n");
    std::filesystem::create_directories(tree.Aliases() + "/com4");
    WriteFileText(tree.Aliases() + "/com5", "a file\n");
    const std::string usage = "Try 'sensor433-ports --help'.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"link", "com0", "ttyUSB0"}, 1, "'com0' is not a port name: use com1 to com99\n" + usage},
        {{"link", "com100", "ttyUSB0"},
         1,
         "'com100' is not a port name: use com1 to com99\n" + usage},
        {{"link", "COM1", "ttyUSB0"}, 1, "'COM1' is not a port name: use com1 to com99\n" + usage},
        {{"link", "com01", "ttyUSB0"},
         1,
         "'com01' is not a port name: use com1 to com99\n" + usage},
        {{"link", "../com1", "ttyUSB0"},
         1,
         "'../com1' is not a port name: use com1 to com99\n" + usage},
        {{"unlink", "com1x"}, 1, "'com1x' is not a port name: use com1 to com99\n" + usage},
        {{"link", "com1", "ttyUSB7"}, 1, "ttyUSB7: no such device\n" + usage},
        {{"link", "com1", tree.Root() + "/file"},
         1,
         tree.Root() + "/file: not a character device, so not a serial port\n" + usage},
        {{"link", "com1", tree.Root()},
         1,
         tree.Root() + ": not a character device, so not a serial port\n" + usage},
        {{"link", "com4", "ttyUSB0"},
         2,
         tree.Aliases() + "/com4 is not a link; it is left as it is\n"},
        {{"link", "com5", "ttyUSB0"},
         2,
         tree.Aliases() + "/com5 is not a link; it is left as it is\n"},
        {{"unlink", "com5"}, 2, tree.Aliases() + "/com5 is not a link; it is left as it is\n"},
        {{"link", "com1"},
         1,
         "link takes a port name and a device: link com1 /dev/ttyUSB0\n" + usage},
        {{"unlink"}, 1, "unlink takes a port name: unlink com1\n" + usage},
        {{"show"}, 1, "unknown command 'show'\n" + usage},
        {{"--help", "link"}, 1, "--help takes nothing after it\n" + usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const Result run = Ports(tree, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "sensor433-ports: " + c.err);
    }
    EXPECT_FALSE(PathExists(tree.Aliases() + "/com1"));
    EXPECT_EQ(ReadFileText(tree.Aliases() + "/com5"), "a file\n");

    // Nowhere to keep aliases.
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        const Result run = Ports(tree, {"link", "com1", "ttyUSB0"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "sensor433-ports: no folder for the aliases: neither XDG_CONFIG_HOME "
                           "nor HOME holds an absolute path\n");
    }
    // An alias folder that cannot be made, even by root: a file stands in its way.
    {
        ScopedEnv config("XDG_CONFIG_HOME", (tree.Root() + "/file").c_str());
        const Result run = Ports(tree, {"link", "com1", "ttyUSB0"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("sensor433-ports: cannot make " + tree.Root() +
                                    "/file/sensor433/ports/: ",
                                0),
                  0u)
            << run.err;
    }
    const Result help = Ports(tree, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, PortsUsage());
}

} // namespace
