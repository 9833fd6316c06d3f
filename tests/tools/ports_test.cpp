// sensor433-ports' plain functions on made-up systems: the devices the kernel lists, where the
// port list's entries lead, who may open a device and who holds it, the known obstacles, and the
// link and unlink commands.
#include "system_tree.h"

#include <gtest/gtest.h>

#include "serial/line_keeper.h"
#include "tests/case_table.h"
#include "tests/child.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Checks the port tool's functions inside the test process, mostly on a SystemTree: a temporary
// folder that stands in for /dev, /sys, /proc and the udev rules. A typical test fills the tree,
// calls Ports(), which hands its roots and a made-up user to RunPorts, and compares the captured
// text and status word for word. Since the tool reads the tree during the call, devices, processes
// and aliases must be in place before it. Other tests call ListSerialDevices, CheckAccess,
// LockingProcesses, SystemProcessesNamed or Escaped directly, and the last ones fork real
// processes and look them up in this machine's /proc. This constant is the by-id name shared by
// the tests that plug in a CH340.
const std::string Ch340 = "usb-1a86_USB_Serial-if00-port0";

// The identity is a plain value handed to the tool, so what it says about access does not depend
// on who runs the tests. As the default user of Ports() it gives the access line "you may open it"
// whatever the mode of the device behind the tree, which keeps the expected reports stable.
UserIdentity Root()
{
    return UserIdentity{0, "root", {0}, {0}};
}

// A user who owns nothing here and is in no group of it.
UserIdentity Stranger()
{
    // The first list holds the groups in force for this login, the second those the account has by
    // now. They start equal; tests add a group to the second list alone to get "log out and in
    // again", and then to the first to get access.
    return UserIdentity{54321, "someone", {54321}, {54321}};
}

// Used in two ways: to put a fixed word in place of the tree's random folder name, so that a whole
// report can be compared, and to cut text out by replacing it with nothing.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on at the place of the replacement, not after it, so the new text is
    // searched too. `from` must therefore not be empty and `to` must not contain it, or the loop
    // would not end. With an empty `to`, a second match that moves up to the same place is still
    // found.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
        text.replace(at, from.size(), to);
    return text;
}

// The outcome of one command. In the tables below, status 0 is success, 1 a command that was wrong
// as given, and 2 a command that was right but failed, such as a folder that cannot be made.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs one command without starting a program. `args` leaves out the program's name: {"link",
// "com1", "ttyUSB0"} is a command and {} asks for the report. The streams are new for each call,
// so a result holds the text of that call alone, while the tree keeps what earlier calls linked or
// unlinked.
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
    // A directory walk has no fixed order, so the set does the sorting and two listings can be
    // compared as strings. The iterator does not descend through links to folders. A line is the
    // path, a space and the target, as in ".../com1 /dev/ttyACM0"; for a plain file or folder the
    // target is empty. File contents are not part of it.
    std::set<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        lines.insert(entry.path().string() + " " + LinkTarget(entry.path()) + "\n");
    std::string listing;
    for (const std::string& line : lines)
        listing += line;
    return listing;
}

// Five ports go into the tree and three must come out: ttyS1 has type 0 and tty1 is a virtual
// terminal, so neither is a place to plug a receiver into.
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
    // An assertion that ends the test, because the loop below indexes both `devices` and the
    // three-row table by the same number.
    ASSERT_EQ(devices.size(), 3u);
    // The rows are in the order of the kernel names, not in the order in which the ports were
    // added: ttyACM0, ttyS0, ttyUSB0. The stable name of ttyUSB0 is the by-id link starting
    // "usb-1a86", which sorts before "usb-zz-second-name".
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
    // The look-up by path must agree with the list. It gives "" both for a device without a by-id
    // link (ttyACM0) and for one that is not there at all (ttyUSB7), so an empty answer does not
    // tell the two apart.
    EXPECT_EQ(StableName(tree.roots, "/dev/ttyUSB0"), "/dev/serial/by-id/" + Ch340);
    EXPECT_EQ(StableName(tree.roots, "/dev/ttyACM0"), "");
    EXPECT_EQ(StableName(tree.roots, "/dev/ttyUSB7"), "");
}

// The kernel picks one set of permission bits, the owner's, else the group's, else the others',
// and does not fall back to the next set when that one refuses. A serial port needs both read and
// write from the chosen set. The test works on a made-up stat, so no device or real group is
// needed.
TEST(PortsAccess, TheKernelsRuleOnOwnerGroupAndOthers)
{
    const uid_t owner = 1000;
    const gid_t dialout = 20;
    // These users differ in their group lists: `member` has dialout in both, `outsider` in
    // neither, and `newMember` only in the account's list, which is the state after adduser and
    // before the next login.
    const UserIdentity member{2000, "member", {2000, dialout}, {2000, dialout}};
    const UserIdentity outsider{2000, "outsider", {2000}, {2000}};
    const UserIdentity newMember{2000, "new", {2000}, {2000, dialout}};
    const UserIdentity theOwner{owner, "owner", {owner}, {owner}};
    // Advice must be given only where it would help. With 0660 an outsider gains read and write by
    // joining, so the answer is JoinGroup; with 0640 the group's bits are 4 where 6 is needed, so
    // joining changes nothing and the answer is Denied. With 0606 a member is refused although the
    // others' bits are 6, because his group's bits, 0, are the ones that count.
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
        // The empty braces set every field to zero, so the verdict rests on the three fields
        // filled in below and not on leftover stack contents.
        struct stat device {
        };
        device.st_mode = S_IFCHR | c.mode;
        device.st_uid = owner;
        device.st_gid = c.group;
        const AccessCheck check = CheckAccess(device, c.user);
        EXPECT_EQ(check.access, c.expected);
        // The group is reported for each verdict, refused or not, so the caller can name it
        // without looking at the device again.
        EXPECT_EQ(check.group, c.group);
    }
}

// The device is a file of a group the user is not in, whoever runs the test.
TEST(PortsAccess, ADeviceOfAnotherGroupSaysWhichGroupToJoin)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    // Gives the device to a group and returns that group's id. It must not be 0: membership of
    // root's group is not advised, so the expected advice would never appear and the test would
    // fail for the wrong reason.
    const gid_t theGroup = tree.ForItsGroup("ttyUSB0");
    ASSERT_NE(theGroup, 0u);
    const std::string group = GroupName(theGroup);

    // This user has the group in neither list, so the report names the group and the command to
    // join it, with the user's own name, "someone", filled in.
    const Result stranger = Ports(tree, {}, Stranger());
    EXPECT_NE(stranger.out.find("    access       you may not open it: join the group " + group +
                                " (sudo adduser someone " + group +
                                ")\n"
                                "                 and log in again: a new group counts from the "
                                "next login\n"),
              std::string::npos)
        << stranger.out;

    // First step of two: the account has the group but this login does not. The advice changes
    // from joining to logging in again.
    UserIdentity joined = Stranger();
    joined.accountGroups.push_back(theGroup);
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

    // Second step: with the group in the login's own list as well, the same device on the same
    // tree may be opened.
    joined.groups.push_back(theGroup);
    EXPECT_NE(Ports(tree, {}, joined).out.find("    access       you may open it\n"),
              std::string::npos);
}

// Holders come from the descriptors under /proc/PID/fd, locks from /proc/locks, and the report
// joins the two by process id. A lock that matches no holder found by descriptor is still shown,
// without a program name.
TEST(PortsHolders, HoldersWithTheirLocksAndLocksAlone)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    // The device node in the tree is itself a link to a pseudo-terminal. Process 100 has the
    // node's path open and process 200 the terminal's own path; both must be recognised as holding
    // one and the same device.
    const std::string pty = LinkTarget(tree.roots.dev + "/ttyUSB0");
    tree.Process(100, "minicom", {"/dev/null", tree.roots.dev + "/ttyUSB0"});
    tree.Process(200, "cat", {pty});
    tree.Process(300, "bash", {"/dev/null"});
    struct stat node {
    };
    // /proc/locks names a file by the file system it lies on and its inode, so the numbers come
    // from st_dev and st_ino of the node, not from st_rdev, which would say which device it is.
    ASSERT_EQ(stat(pty.c_str(), &node), 0);
    char file[64];
    // The format of /proc/locks: major and minor in hexadecimal, the inode in decimal. Decimal
    // device numbers would go unnoticed below 10 and fail to match above.
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long long>(node.st_ino));
    char other[64];
    // The same file system with the next inode number: a lock on a neighbouring file, which must
    // not be counted.
    std::snprintf(other, sizeof other, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long long>(node.st_ino) + 1);
    // Each line tries one rule. 100 holds a lock; 200 only waits for one, which "->" marks; an OFD
    // lock belongs to an open file and carries -1 for its process; 300 has locked the other inode.
    // The lines that cannot be parsed, one of them 100000 characters long, must be skipped without
    // hiding what follows, and the last line counts although it has no line feed.
    tree.Locks(std::string("1: FLOCK  ADVISORY  WRITE 100 ") + file + " 0 EOF\n" +
               "1: -> FLOCK  ADVISORY  WRITE 200 " + file + " 0 EOF\n" + // waits: no lock
               "2: OFDLCK ADVISORY  READ  -1 " + file + " 0 EOF\n" +
               "3: POSIX  ADVISORY  WRITE 300 " + other + " 0 EOF\n" + "garbage\n" +
               "4: FLOCK  ADVISORY  WRITE 400 zz:yy:1 0 EOF\n" + std::string(100000, 'x') +
               "\n5: POSIX  ADVISORY  WRITE 500 " + file + " 0 EOF");

    // The ids come back in ascending order, with -1 for the OFD lock kept among them. 200, 300 and
    // 400 are missing for the reasons given by their lines.
    EXPECT_EQ(LockingProcesses(tree.roots.proc, node.st_dev, node.st_ino),
              (std::vector<pid_t>{-1, 100, 500}));
    const DeviceState state = InspectDevice(tree.roots, Root(), "/dev/ttyUSB0");
    ASSERT_TRUE(state.present);
    ASSERT_EQ(state.holders.holders.size(), 2u);
    EXPECT_EQ(state.holders.holders[0].program, "minicom");
    EXPECT_EQ(state.holders.holders[1].pid, 200);

    // The link command warns about both holders, the one with a lock and the one without, because
    // either has the port open. It is a warning alone: the alias is made all the same.
    EXPECT_NE(Ports(tree, {"link", "com1", "ttyUSB0"})
                  .out.find("  minicom (pid 100) holds it now; sensor433 can open it once that "
                            "lets go\n  cat (pid 200) holds it now;"),
              std::string::npos);

    // 100 appears in both sources and is marked locked; 200 has the device open and merely waits
    // for the lock, so it is "not locked".
    const std::string report = Ports(tree, {}).out;
    EXPECT_NE(report.find("    held by      minicom (pid 100), locked\n"
                          "                 cat (pid 200), not locked\n"
                          "                 a process, seen only by its lock\n"),
              std::string::npos)
        << report;
}

// A holder found in a thread's table of its own, or among the threads left when the main thread
// ended, is shown as its process: the program's name and the process id, what `kill` takes.
TEST(PortsHolders, HoldersFoundThroughTheirThreads)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    const std::string device = tree.roots.dev + "/ttyUSB0";
    // The process's own table holds just /dev/null, and so does that of its main thread. The
    // device is open in the table of thread 102 alone, which the look-up finds only by going
    // through the task folder.
    tree.Process(100, "worker", {"/dev/null"});
    SystemTree::Link(tree.roots.proc + "/100/task/100/fd/3", "/dev/null");
    SystemTree::Link(tree.roots.proc + "/100/task/102/fd/7", device);
    // The thread has a name of its own. The report must nevertheless say "worker (pid 100)":
    // neither "reader" nor 102 may take the place of the process.
    WriteFileText(tree.roots.proc + "/100/task/102/comm", "reader\n");
    tree.Process(200, "daemon");
    // An empty table for the main thread, as is left when it has ended while thread 201 runs on.
    // Finding nothing there must not end the search of process 200.
    std::filesystem::create_directories(tree.roots.proc + "/200/task/200/fd");
    SystemTree::Link(tree.roots.proc + "/200/task/201/fd/3", device);

    const std::string report = Ports(tree, {}).out;
    EXPECT_NE(report.find("    held by      worker (pid 100), not locked\n"
                          "                 daemon (pid 200), not locked\n"),
              std::string::npos)
        << report;
    EXPECT_NE(Ports(tree, {"link", "com1", "ttyUSB0"})
                  .out.find("  worker (pid 100) holds it now; sensor433 can open it once that "
                            "lets go\n  daemon (pid 200) holds it now;"),
              std::string::npos);
}

// The program's keeper holds the program's own open file and shows under the program; a process
// of that name whose parent holds nothing (one that calls itself so, or a keeper whose program
// has gone and which is giving the line back) is shown as what it is.
TEST(PortsHolders, AKeeperShowsUnderTheProgramThatStartedIt)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    const std::string device = tree.roots.dev + "/ttyUSB0";
    // Gives a process the device and a stat file. The parent's id is the fourth field, after the
    // id, the name in parentheses and the state: "101 (name) S 100 ...". That field is what ties a
    // keeper to the program that started it.
    const auto process = [&tree, &device](int pid, const std::string& comm, int parent) {
        tree.Process(pid, comm, {device});
        WriteFileText(tree.roots.proc + "/" + std::to_string(pid) + "/stat",
                      std::to_string(pid) + " (" + comm + ") S " + std::to_string(parent) +
                          " " + std::to_string(pid) + " 0 0 -1\n");
    };
    // Four cases in a row: the program itself; its keeper, whose parent 100 holds the device, so
    // it gets no line; a keeper whose parent 1 is not in the tree; and one whose parent 400 is
    // there but has only /dev/null open. The last two have no holder to stand under and get lines
    // of their own.
    process(100, "sensor433", 1);
    process(101, LineKeeperProcessName, 100);
    process(300, LineKeeperProcessName, 1);
    tree.Process(400, "bash", {"/dev/null"});
    process(401, LineKeeperProcessName, 400);

    // The name shown has 15 characters, the most that the kernel keeps as a process's name. The
    // lines are compared as one block, so a line for 101 between them would fail the test.
    const std::string report = Ports(tree, {}).out;
    EXPECT_NE(report.find("    held by      sensor433 (pid 100), not locked\n"
                          "                 sensor433-keepe (pid 300), not locked\n"
                          "                 sensor433-keepe (pid 401), not locked\n"),
              std::string::npos)
        << report;
}

// Processes whose descriptors the user may not look at are counted, so that "nobody" is not
// taken at its word.
TEST(PortsHolders, ProcessesHiddenFromTheUserAreCounted)
{
    // Permission bits do not stop root from reading a folder, so the hidden process made below
    // would be visible to root and the count would be zero.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may look at every process";
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    tree.Process(100, "other", {"/dev/null"});
    // Without any permission the folder cannot be listed, even by the user who owns it. This has
    // the effect of another user's process without the need for a second user.
    std::filesystem::permissions(tree.roots.proc + "/100/fd", std::filesystem::perms::none);
    const std::string report = Ports(tree, {}).out;
    // Put back before the report is checked, and whatever the check says: the tree could not be
    // cleaned up with a folder in it that cannot be listed.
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
    // Without an alias, comN stands for /dev/ttyS(N-1), and com1 to com5 are listed even when
    // nothing is there. The tree is laid out so that com1 answers, com4 has no node, com5 has a
    // node with no UART behind it, com2 leads to a device that is present, com3 to one that is
    // gone, and com7 exists by its alias alone.
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    tree.BuiltInPort("ttyS0", 4);
    tree.BuiltInPort("ttyS4", 0);
    tree.Alias("com2", "/dev/serial/by-id/" + Ch340);
    tree.Alias("com3", "/dev/ttyUSB9");
    tree.Alias("com7", "/dev/ttyS0");
    // One process on ttyS0 must show in three places: under com1, which leads there by default,
    // under com7, which leads there by its alias, and under the device itself.
    tree.Process(100, "minicom", {tree.roots.dev + "/ttyS0"});

    const Result run = Ports(tree, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The whole text is compared, so an extra line, a missing one or a changed order fails too.
    // The alias paths contain the tree's folder, which differs from run to run, hence the
    // replacement.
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
    // The node goes but the entry in /sys stays, as for a device the kernel knows while /dev lacks
    // its name. The device must still be listed, with the missing node said, and com1 must say
    // that there is no such device.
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
    // The three kinds with rules each have 85-brltty.rules in the second rules folder. Masked and
    // Emptied add a file of the same name in the first folder, which takes precedence: udev then
    // ignores the second one, so brltty is not in the way.
    enum Rules { NoRules, Installed, Masked, Emptied };
    // Ch340Plugged still has its serial device, Cp210xVanished is a USB device with no serial
    // device left, and OtherAdapter is one that brltty's rules do not concern.
    enum Adapter { NoAdapter, Ch340Plugged, Cp210xVanished, OtherAdapter };
    // An obstacle needs both halves: ModemManager together with a ttyACM device, or brltty's rules
    // together with an adapter they claim. Most rows leave one half out and expect silence; the
    // last one has both obstacles at once, to show that neither text hides the other.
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
        // No kernel name and no driver: the adapter is on the bus, but nothing under it is a
        // serial port. It can therefore be reported only from the USB side, not from the list of
        // serial devices.
        if (c.adapter == Cp210xVanished)
            tree.UsbAdapter("1-4", "10c4", "ea60", "CP2102 USB to UART", "", "");
        if (c.adapter == OtherAdapter)
            tree.UsbAdapter("1-5", "0403", "6001", "FT232R", "ttyUSB1", "ftdi_sio");

        const std::string report = Replace(Ports(tree, {}).out, tree.Root(), "ROOT");
        // The heading must appear exactly when there is something under it; a heading over nothing
        // would suggest a problem.
        EXPECT_EQ(report.find("Known obstacles:") != std::string::npos,
                  c.expectModemManager || c.expectBraille != nullptr)
            << report;
        // The rule in this text is made for the device found: 2341 and 0043 are the ids of the
        // ttyACM0 adapter above. The text is matched as a whole, so a change to its wording in the
        // tool has to be made here as well.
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
            // The bare word is looked for rather than the full sentence, so that no part of the
            // advice can slip through when the obstacle does not apply.
            EXPECT_EQ(report.find("brltty"), std::string::npos) << report;
        }
    }
}

// ---- A board's own ports ----

// A Raspberry Pi as it comes: the mini UART on the pins as serial0, the PL011 that serves the
// Bluetooth chip as serial1.
void BoardPorts(SystemTree& tree)
{
    // The numbers cross over, which the tests rely on: serial0 is ttyS0 and serial1 is ttyAMA0.
    // Sorted by kernel name, serial1 therefore comes first. The links have relative targets and so
    // stay inside the made-up /dev.
    tree.BoardUart("ttyAMA0", "fe201000.serial", "uart-pl011");
    tree.BoardUart("ttyS0", "fe215040.serial", "bcm2835-aux-uart");
    SystemTree::Link(tree.roots.dev + "/serial0", "ttyS0");
    SystemTree::Link(tree.roots.dev + "/serial1", "ttyAMA0");
}

TEST(PortsDevices, ABoardsUartsGoByTheirSerialNames)
{
    SystemTree tree;
    BoardPorts(tree);
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);

    const std::vector<SerialDevice> devices = ListSerialDevices(tree.roots);
    ASSERT_EQ(devices.size(), 3u);
    // The board's ports have no by-id link; their stable names are the serial0 and serial1 links
    // instead. The USB adapter beside them keeps its by-id name, so both kinds must work in one
    // list.
    const struct {
        std::string kernelName, stableName, driver;
    } expected[] = {
        {"ttyAMA0", "/dev/serial1", "uart-pl011"},
        {"ttyS0", "/dev/serial0", "bcm2835-aux-uart"},
        {"ttyUSB0", "/dev/serial/by-id/" + Ch340, "ch341-uart"},
    };
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(expected[i].kernelName);
        EXPECT_EQ(devices[i].kernelName, expected[i].kernelName);
        EXPECT_EQ(devices[i].stableName, expected[i].stableName);
        EXPECT_EQ(devices[i].driver, expected[i].driver);
    }

    // The suggestion under serial1 names com1 although com1 leads to serial0 here: it is an
    // example of the command, not a search for a free port name.
    const std::string report = Ports(tree, {}).out;
    EXPECT_NE(report.find("  /dev/serial1\n"
                          "    kernel name  ttyAMA0 (/dev/ttyAMA0)\n"
                          "    driver       uart-pl011\n"
                          "    port entry   none; to make com1 lead here:\n"
                          "                 sensor433-ports link com1 /dev/serial1\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  /dev/serial0\n"
                          "    kernel name  ttyS0 (/dev/ttyS0)\n"
                          "    driver       bcm2835-aux-uart\n"
                          "    port entry   com1\n"),
              std::string::npos)
        << report;
}

// As with a by-id name, the alias leads through the board's name, which follows the pins when a
// setting or another model gives them the other UART.
TEST(PortsLink, ABoardsPortIsLinkedByItsSerialName)
{
    const std::string pins = ": it leads to the serial port on the board's pins, whichever UART "
                             "serves it)\n";
    // Given by its board name, a port is linked as it stands and nothing is explained. Given by
    // its kernel name, in the short form or as a path, it is replaced by the board name and a
    // second line says so.
    const struct {
        std::string name, given, out;
    } cases[] = {
        {"com1", "serial0", "com1 -> /dev/serial0\n"},
        {"com2", "/dev/serial1", "com2 -> /dev/serial1\n"},
        {"com3", "ttyS0", "com3 -> /dev/serial0\n  (the stable name of /dev/ttyS0" + pins},
        {"com4", "/dev/ttyAMA0", "com4 -> /dev/serial1\n  (the stable name of /dev/ttyAMA0" + pins},
    };
    // One tree serves all rows. Each row uses another port name, so no row finds an older alias,
    // which would add a line about where it led before.
    SystemTree tree;
    BoardPorts(tree);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const Result run = Ports(tree, {"link", c.name, c.given});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    // The alias holds the path as the real system knows it, without the tree's folder in front.
    // The report below then follows it inside the tree, by way of serial0, to ttyS0.
    EXPECT_EQ(LinkTarget(tree.Aliases() + "/com3"), "/dev/serial0");
    const std::string report = Ports(tree, {}).out;
    EXPECT_NE(report.find("  com3  alias " + tree.Aliases() +
                          "/com3\n"
                          "        leads to     /dev/serial0\n"
                          "        device       ttyS0, present\n"),
              std::string::npos)
        << report;
}

// ---- Login consoles ----

// A getty or login counts as a console on the port when the system runs it and it is on the port:
// by its controlling terminal, which an ordinary user sees of root's processes, or by a
// descriptor, which only root sees.
TEST(PortsObstacles, ALoginConsoleOnThePort)
{
    // How process 300 is tied to a port: by an open descriptor on ttyS0, by ttyS0 as its
    // controlling terminal with no descriptor, or by the controlling terminal ttyAMA0.
    enum On { Descriptor, Terminal, OtherPort };
    // Three things must come together: a getty's or login's name, root as the user with a program
    // from a system folder, and the port. The rows with `named` false break one of them each. The
    // arguments in a command line are separated by zero bytes, so those strings are built with
    // their length: "/sbin/getty", "-L" and "ttyS0" make 11 + 2 + 5 characters and three zeros, 21
    // in all; without the length the string would end after the first word.
    const struct {
        const char* what;
        std::string comm;
        std::string commandLine; // "" for none
        uid_t user;
        std::string exe;
        On on;
        bool named;
    } cases[] = {
        {"agetty holding it", "agetty", "", 0, "/usr/sbin/agetty", Descriptor, true},
        {"agetty, by its controlling terminal alone", "agetty", "", 0, "/usr/sbin/agetty", Terminal,
         true},
        {"login, once a name was read", "login", "", 0, "/usr/bin/login", Terminal, true},
        {"busybox's getty", "getty", std::string("/sbin/getty\0-L\0ttyS0\0", 21), 0, "/bin/busybox",
         Terminal, true},
        {"a getty whose name comm cuts short", "serial-console-",
         std::string("/usr/sbin/serial-console-getty\0ttyS0\0", 37), 0,
         "/usr/sbin/serial-console-getty", Terminal, true},
        {"an ordinary user's agetty", "agetty", "", 1000, "/usr/sbin/agetty", Descriptor, false},
        {"root's agetty from /usr/local", "agetty", "", 0, "/usr/local/sbin/agetty", Terminal,
         false},
        {"agetty on the other port", "agetty", "", 0, "/usr/sbin/agetty", OtherPort, false},
        {"a service of the system that is no console", "gpsd", "", 0, "/usr/sbin/gpsd", Descriptor,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemTree tree;
        BoardPorts(tree);
        tree.Process(1, "systemd", {"/dev/null"}, 0, "/usr/lib/systemd/systemd");
        tree.Process(300, c.comm,
                     c.on == Descriptor ? std::vector<std::string>{tree.roots.dev + "/ttyS0"}
                                        : std::vector<std::string>{},
                     c.user, c.exe);
        // Without a descriptor, the terminal is the one thing that connects the process to a port.
        // For the rows with a descriptor no terminal is set, so the two ways are tried apart from
        // each other.
        if (c.on != Descriptor)
            tree.OnTerminal(300, c.comm, c.on == Terminal ? "ttyS0" : "ttyAMA0", c.commandLine);

        const std::string report = Ports(tree, {}).out;
        const std::string console = "  A login console runs on /dev/serial0 (ttyS0):\n    " +
                                    c.comm + " (pid 300) holds it\n";
        EXPECT_EQ(report.find(console) != std::string::npos, c.named) << report;
        // A getty on the other port must be reported there and not here. This also fails if a
        // console on ttyS0 is blamed on ttyAMA0.
        EXPECT_EQ(report.find("  A login console runs on /dev/serial1 (ttyAMA0):\n") !=
                      std::string::npos,
                  c.on == OtherPort)
            << report;
    }
}

// The kernel's console, from its command line: console=NAME[,OPTIONS], NAME looked up under /dev
// (serial0 leads to the pins' UART), words split as the kernel splits them.
TEST(PortsObstacles, TheKernelsConsoleFromItsCommandLine)
{
    // `words` are the console settings that must be reported for ttyS0, as the user would have to
    // find them on the command line: with their options, without quotes and in their order. An
    // empty list means that ttyS0 is no console at all, as when the setting names another port or
    // the screen, comes after "--", or belongs to a parameter whose name only resembles console.
    const struct {
        const char* what;
        std::string commandLine; // "" writes no file
        std::vector<std::string> words;
    } cases[] = {
        {"a Raspberry Pi's",
         "console=serial0,115200 console=tty1 root=PARTUUID=5e3da3da-02 "
         "rootfstype=ext4 fsck.repair=yes rootwait\n",
         {"console=serial0,115200"}},
        {"by its kernel name", "console=ttyS0,115200\n", {"console=ttyS0,115200"}},
        {"named twice",
         "console=serial0,115200 console=ttyS0\n",
         {"console=serial0,115200", "console=ttyS0"}},
        {"quoted",
         "quiet \"console=ttyS0,115200n8\" console=\"ttyS0\"\n",
         {"console=ttyS0,115200n8", "console=ttyS0"}},
        {"the other port", "console=ttyAMA0\n", {}},
        {"the screen only", "console=tty1 quiet\n", {}},
        {"words for init, after --", "quiet -- console=ttyS0\n", {}},
        {"other parameters", "xconsole=ttyS0 earlycon=ttyS0 consoleblank=0\n", {}},
        {"a path, not a name", "console=../dev/ttyS0\n", {}},
        {"no command line", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemTree tree;
        BoardPorts(tree);
        if (!c.commandLine.empty())
            tree.KernelCommandLine(c.commandLine);
        const std::string report = Ports(tree, {}).out;
        // The expected lines follow the heading directly. No getty is in this tree, so the command
        // line is the sole reason for the heading; with no words, the search is for the heading
        // alone, and it must be absent.
        std::string expected;
        for (const std::string& word : c.words)
            expected += "    the kernel command line makes it a console: " + word + "\n";
        EXPECT_EQ(report.find("  A login console runs on /dev/serial0 (ttyS0):\n" + expected) !=
                      std::string::npos,
                  !c.words.empty())
            << report;
    }
}

// What to change: the console off, the port on; the command line's words to remove when the
// kernel's console is there too. Linking the port says that a console runs on it.
TEST(PortsObstacles, AConsoleWithWhatToChange)
{
    const std::string common = "\nKnown obstacles:\n"
                               "  A login console runs on /dev/serial0 (ttyS0):\n"
                               "    agetty (pid 612) holds it\n";
    // Ends in "Elsewhere:" because the rest of the sentence depends on the case: disabling the
    // service is enough for a getty alone, while words on the kernel's command line have to be
    // removed too and need a reboot.
    const std::string advice =
        "  A console writes to the receiver (a login prompt, the kernel's messages), takes\n"
        "  its lines for user names and keeps the port from sensor433. Switch the serial\n"
        "  console off and keep the serial port itself on. On Raspberry Pi OS, run\n"
        "  'sudo raspi-config', Interface Options > Serial Port: a login shell over serial\n"
        "  No, the serial port hardware Yes; then reboot. Elsewhere:";
    const struct {
        const char* what;
        std::string commandLine;
        std::string expected;
    } cases[] = {
        {"a getty alone", "console=tty1\n",
         common + advice + " run\n  'sudo systemctl disable --now serial-getty@ttyS0.service'.\n"},
        {"the kernel's console too", "console=serial0,115200 console=ttyS0 console=tty1\n",
         common +
             "    the kernel command line makes it a console: console=serial0,115200\n"
             "    the kernel command line makes it a console: console=ttyS0\n" +
             advice +
             " remove console=serial0,115200 and console=ttyS0 from the\n"
             "  kernel command line (on a Raspberry Pi, /boot/firmware/cmdline.txt), run\n"
             "  'sudo systemctl disable --now serial-getty@ttyS0.service' and reboot.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemTree tree;
        BoardPorts(tree);
        // The agetty has no descriptor on the port and is found by its terminal, set on the next
        // line. The report says "holds it" all the same.
        tree.Process(612, "agetty", {}, 0, "/usr/sbin/agetty");
        tree.OnTerminal(612, "agetty", "ttyS0");
        tree.KernelCommandLine(c.commandLine);
        const std::string report = Ports(tree, {}).out;
        // The text is compared from the heading to the end of the report, so the obstacles have to
        // come last and nothing may follow the advice.
        const size_t obstacles = report.find("\nKnown obstacles:\n");
        // Must end the test when the heading is missing: substr with npos as its start would
        // throw.
        ASSERT_NE(obstacles, std::string::npos) << report;
        EXPECT_EQ(report.substr(obstacles), c.expected);
    }

    SystemTree tree;
    BoardPorts(tree);
    tree.Process(612, "agetty", {}, 0, "/usr/sbin/agetty");
    tree.OnTerminal(612, "agetty", "ttyS0");
    // A getty known only by its terminal is not listed as a holder, so the console line is the one
    // warning here. Linking serial1 on the same tree gives no warning, since the console is tied
    // to ttyS0.
    EXPECT_EQ(Ports(tree, {"link", "com1", "serial0"}).out,
              "com1 -> /dev/serial0\n  but a login console runs on it: run 'sensor433-ports' to "
              "see how to switch it off\n");
    EXPECT_EQ(Ports(tree, {"link", "com2", "serial1"}).out, "com2 -> /dev/serial1\n");
}

// The steps build on each other: com1 is linked, linked again to another device and removed, and
// the texts expected later name the targets set earlier.
TEST(PortsLink, LinksTheStableNameAndReplacesAnAliasInOneStep)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    tree.UsbAdapter("1-3", "2341", "0043", "Arduino Uno", "ttyACM0", "cdc_acm");
    // Taken before the first command, to be compared after three links: linking must leave the
    // device and system folders as they were.
    const std::string outside = Listing(tree.roots.dev) + Listing(tree.roots.sys);
    const std::string com1 = tree.Aliases() + "/com1";

    const Result first = Ports(tree, {"link", "com1", "/dev/ttyUSB0"});
    EXPECT_EQ(first.status, 0) << first.err;
    // The user typed the kernel name, which can belong to another adapter after the next plug-in,
    // so the alias gets the by-id name and the output explains the change.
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
    // com12 is accepted although the built-in list ends earlier. The given name is already the
    // stable one, so no explaining line follows.
    EXPECT_EQ(third.out, "com12 -> /dev/serial/by-id/" + Ch340 + "\n");

    // Only the two aliases were written, and nothing was left beside them.
    EXPECT_EQ(Listing(tree.roots.dev) + Listing(tree.roots.sys), outside);
    // The exact listing also shows that a replacement leaves no temporary link behind in the
    // folder. com1 sorts before com12 because a space follows it in its line.
    EXPECT_EQ(Listing(tree.Aliases()), com1 + " /dev/ttyACM0\n" + tree.Aliases() +
                                           "/com12 /dev/serial/by-id/" + Ch340 + "\n");

    EXPECT_EQ(Ports(tree, {"unlink", "com1"}).out,
              "com1 no longer leads to /dev/ttyACM0; it opens /dev/ttyS0 now\n");
    EXPECT_FALSE(PathExists(com1));
    // Removing an alias that is not there succeeds, so the command can be repeated, and the answer
    // still says what the name opens.
    const Result again = Ports(tree, {"unlink", "com1"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "com1 has no alias; it opens /dev/ttyS0\n");
}

// Run as root, the tool neither links nor unlinks in a folder that another user controls: su
// keeps the user's XDG_CONFIG_HOME, which could lead root into a folder of the user's. A folder
// of root's that others may write to counts the same; root's own private folder is used.
TEST(PortsLink, AsRootRefusesAFolderThatOthersControl)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root's links are refused, and only root can give a folder away";
    }
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    // An alias that is really there, so that the refused unlink would have had something to
    // remove. Its target does not exist, which matters to neither command.
    tree.Alias("com2", "/dev/ttyS7");
    // Two levels up from the alias folder. The owner and the mode are changed here and not on the
    // folder that holds the links, because whoever controls a parent folder can swap what lies
    // under it; the tool has to look at the parents too.
    const std::string config = tree.Aliases() + "/../..";
    const std::string before = Listing(tree.Aliases());
    // The message names the offending folder by its resolved path, without the "/../.." used
    // above.
    const std::string resolved = std::filesystem::canonical(config).string();
    const std::string advice =
        ". Run as root, sensor433-ports links and unlinks only in a folder that root alone "
        "controls, as ssh reads root's keys (su and sudo -E keep a user's XDG_CONFIG_HOME: use su "
        "- or sudo -i)\n";

    ASSERT_EQ(chown(config.c_str(), 65534, 65534), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"link", "com1", "ttyUSB0"}, {"unlink", "com2"}}) {
        const Result run = Ports(tree, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "sensor433-ports: refusing the aliases in " + tree.Aliases() + "/: " +
                               resolved + " belongs to uid 65534" + advice);
    }
    // Back to root, so that the next refusal can come only from the mode, which lets others write.
    ASSERT_EQ(chown(config.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(config.c_str(), 0777), 0);
    const Result writable = Ports(tree, {"link", "com1", "ttyUSB0"});
    EXPECT_EQ(writable.status, 2);
    EXPECT_EQ(writable.err, "sensor433-ports: refusing the aliases in " + tree.Aliases() + "/: " +
                                resolved + " may be written to by others" + advice);
    // Neither the refused links nor the refused unlink may have touched the folder: com2 is still
    // there and com1 is not.
    EXPECT_EQ(Listing(tree.Aliases()), before);

    // The same two commands on the same tree now succeed, so it was the owner and the mode that
    // were refused and nothing else about the setup.
    ASSERT_EQ(chmod(config.c_str(), 0700), 0);
    EXPECT_EQ(Ports(tree, {"unlink", "com2"}).status, 0);
    EXPECT_EQ(Ports(tree, {"link", "com1", "ttyUSB0"}).status, 0);
}

TEST(PortsLink, RefusesWhatItCannotDo)
{
    SystemTree tree;
    tree.UsbAdapter("1-2", "1a86", "7523", "USB Serial", "ttyUSB0", "ch341-uart", Ch340);
    WriteFileText(tree.Root() + "/file", "not a device\n");
    // A folder and a plain file under names where aliases would go. The tool may replace or remove
    // a link, but not these.
    std::filesystem::create_directories(tree.Aliases() + "/com4");
    WriteFileText(tree.Aliases() + "/com5", "a file\n");
    const std::string usage = "Try 'sensor433-ports --help'.\n";
    // Errors with status 1 end with the hint about --help, those with status 2 do not, since the
    // command itself was right. A port name must match exactly: com1 to com99 in lower case, with
    // no leading zero and nothing before or after, which also keeps a path such as "../com1" from
    // leading out of the alias folder. A name of 300 characters is longer than a file name may be,
    // so that look-up fails with another reason than "no such device".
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
        // The system's own reason, and the status of a failure rather than of a wrong command.
        {{"link", "com1", tree.Root() + "/" + std::string(300, 'x')},
         2,
         tree.Root() + "/" + std::string(300, 'x') + ": File name too long\n"},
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
        // The reason goes to standard error alone, so a script that reads the output gets nothing
        // from a failed command.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "sensor433-ports: " + c.err);
    }
    // Many rows tried to link com1. None may have left an alias, and the file under com5 must have
    // kept its text.
    EXPECT_FALSE(PathExists(tree.Aliases() + "/com1"));
    EXPECT_EQ(ReadFileText(tree.Aliases() + "/com5"), "a file\n");

    // Nowhere to keep aliases.
    {
        // The alias folder is found through these two variables, not through the tree's roots, so
        // taking both away leaves no place for it. The braces end the change before the cases
        // below set a folder of their own.
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        const Result run = Ports(tree, {"link", "com1", "ttyUSB0"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "sensor433-ports: no folder for the aliases: neither XDG_CONFIG_HOME "
                           "nor HOME holds an absolute path\n");
    }
    // An alias folder that cannot be made, even by root: what stands in its way is named.
    SystemTree::Link(tree.Root() + "/dangling/sensor433/ports", tree.Root() + "/gone");
    SystemTree::Link(tree.Root() + "/to-file/sensor433", tree.Root() + "/file");
    // The obstacle sits at a different depth each time: the configuration folder itself is a file,
    // the last folder is a link to nothing, and the one between is a link to a file. Each message
    // must name that very path and say what is there, not just that the folder could not be made.
    const struct {
        std::string config;
        std::string why;
    } blocked[] = {
        {tree.Root() + "/file", tree.Root() + "/file is in the way: a file, not a folder"},
        {tree.Root() + "/dangling", tree.Root() +
                                        "/dangling/sensor433/ports is in the way: a link to " +
                                        tree.Root() + "/gone, which leads nowhere"},
        {tree.Root() + "/to-file", tree.Root() + "/to-file/sensor433 is in the way: a link to " +
                                       tree.Root() + "/file, which is no folder"},
    };
    for (const auto& c : blocked) {
        SCOPED_TRACE(c.config);
        ScopedEnv config("XDG_CONFIG_HOME", c.config.c_str());
        const Result run = Ports(tree, {"link", "com1", "ttyUSB0"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "sensor433-ports: cannot make " + c.config +
                               "/sensor433/ports/: " + c.why + "\n");
    }
    const Result help = Ports(tree, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, PortsUsage());
    // The version is the project's, as CMakeLists.txt sets it once.
    const Result version = Ports(tree, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "sensor433-ports " PROJECT_VERSION_TEXT "\n");
    // Like --help, --version takes nothing after it; an extra word makes the command wrong instead
    // of being ignored.
    EXPECT_EQ(Ports(tree, {"--version", "x"}).status, 1);
}

// A device that the kernel does not file as a terminal is no serial port, character device or
// not. The made-up /sys tells the class of /dev/null, the one device every machine has.
TEST(PortsLink, TakesOnlyTerminals)
{
    const std::string usage = "Try 'sensor433-ports --help'.\n";
    const struct {
        const char* what;
        const char* deviceClass; // in the made-up /sys, nullptr for none
        int status;
        std::string err;
    } cases[] = {
        {"no class", nullptr, 1,
         "/dev/null: a device of no class, not a terminal, so not a serial port\n" + usage},
        {"another class", "mem", 1,
         "/dev/null: a device of the class mem, not a terminal, so not a serial port\n" + usage},
        {"a terminal", "tty", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemTree tree;
        // The path given to the tool is looked up in the tree's /dev, so the tree needs a node of
        // that name. It leads to the real device, since an ordinary user cannot create a device
        // node.
        SystemTree::Link(tree.roots.dev + "/null", "/dev/null");
        struct stat null {
        };
        ASSERT_EQ(stat("/dev/null", &null), 0);
        // The class is the last part of the link /sys/dev/char/MAJOR:MINOR/subsystem, with the
        // numbers taken from st_rdev, the device that the node stands for. With no link there the
        // device has no class, which is refused as well.
        if (c.deviceClass != nullptr) {
            SystemTree::Link(tree.roots.sys + "/dev/char/" + std::to_string(major(null.st_rdev)) +
                                 ":" + std::to_string(minor(null.st_rdev)) + "/subsystem",
                             tree.roots.sys + "/class/" + c.deviceClass);
        }
        const Result run = Ports(tree, {"link", "com1", "/dev/null"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err.empty() ? "" : "sensor433-ports: " + c.err);
        // The alias must exist exactly when the command succeeded; a refusal that came after the
        // link was made would fail here.
        EXPECT_EQ(PathExists(tree.Aliases() + "/com1"), c.status == 0);
    }
}

// ---- Text from outside ----

struct EscapeCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    std::string name;
    std::string text;
    // What must be printed. A byte that is not shown as it stands becomes a backslash, an x and
    // two lower-case hexadecimal digits.
    std::string shown;
};

// GoogleTest finds this function by its name and the argument's type when it prints a case.
// Without it, a struct with no output operator would be shown as raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.text);
}

class PortsEscaped : public testing::TestWithParam<EscapeCase>
{
};

TEST_P(PortsEscaped, ControlsAndBrokenUtf8BecomeEscapes)
{
    EXPECT_EQ(Escaped(GetParam().text), GetParam().shown);
}

// Characters of two, three and four bytes in UTF-8, so that each length of a valid sequence is
// seen to pass unchanged.
const std::string Accents = "Capteur \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1";

// The boundaries come in pairs: U+009B is a C1 control and escaped, U+00A0 stays; U+10FFFF stays,
// the next number after it is no character and is escaped. A backslash is doubled so that a text
// with a literal \x1b in it cannot be mistaken for an escaped byte. After a stray byte, reading
// starts again at the very next one. Some literals are split in two because a hexadecimal escape
// would otherwise take in the digits or letters that follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortsEscaped,
    testing::Values(EscapeCase{"Plain", "ttyUSB0 (USB Serial)", "ttyUSB0 (USB Serial)"},
                    EscapeCase{"Empty", "", ""},
                    EscapeCase{"TitleAndClear", "\x1b]2;PWNED\x07\x1b[2J",
                               "\\x1b]2;PWNED\\x07\\x1b[2J"},
                    EscapeCase{"LineEndsAndTab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
                    EscapeCase{"NulAndDel", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
                    EscapeCase{"C1Controls",
                               "\xc2\x80\xc2\x9b"
                               "31m",
                               "\\xc2\\x80\\xc2\\x9b31m"},
                    EscapeCase{"FirstCharacterAfterC1Stays", "\xc2\xa0", "\xc2\xa0"},
                    EscapeCase{"AccentsAndSymbolsStay", Accents, Accents},
                    EscapeCase{"LastCodePointStays", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
                    EscapeCase{"BackslashDoubled", "a\\x1b", "a\\\\x1b"},
                    EscapeCase{"StrayContinuation",
                               "\x80"
                               "a",
                               "\\x80a"},
                    EscapeCase{"Latin1Byte", "caf\xe9", "caf\\xe9"},
                    EscapeCase{"CutShort", "ab\xe2\x82", "ab\\xe2\\x82"},
                    EscapeCase{"Overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
                    EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                    EscapeCase{"PastUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                    EscapeCase{"ValidRightAfterAStrayByte", "\xff\xc3\xa9", "\\xff\xc3\xa9"}),
    CaseName());

// What of `text` a terminal would take for a control, or cannot decode: bytes below 0x20 but
// the line feed, DEL, C1 and every byte from 0x80 but those of the accents the tests use.
std::string RawControls(std::string text)
{
    // Takes out the one accented letter that the tests put into outside text. Any other character
    // beyond ASCII would be reported, even a valid one, so a test that uses more of them must
    // remove them here too.
    text = Replace(text, "\xc3\xa9", "");
    std::string found;
    for (const char byte : text) {
        // A plain char may be signed, and then bytes from 0x80 up are negative and would never
        // reach the second limit.
        const auto value = static_cast<unsigned char>(byte);
        if ((value < 0x20 && byte != '\n') || value >= 0x7f)
            found += Escaped(std::string(1, byte));
    }
    // The bytes found are returned in escaped form, so that a failing check does not itself send
    // them to the terminal. An empty string means that nothing was found.
    return found;
}

// Any process names itself, a device's firmware writes its texts, and a made-up tree holds
// whatever names it likes: none of it reaches the terminal as a control sequence, in the report,
// in the link and unlink commands or in their errors.
TEST(PortsText, TextFromOutsideIsEscapedEverywhere)
{
    // The string has no slash, space or comma, so it can be a file name in the tree and stays
    // within one word of the kernel's command line.
    const std::string attack = "\x1b]2;PWNED\x07\x1b[2J";
    const std::string shown = "\\x1b]2;PWNED\\x07\\x1b[2J";
    SystemTree tree;
    // The string is put wherever the tool takes text from: here the product text and the by-id
    // name, below a vendor id, a kernel name, a driver, process names, a rules file, alias
    // targets, the command line and the user's name. The accented letter before it must survive,
    // so escaping whatever is not ASCII would fail too.
    tree.UsbAdapter("1-2", "1a86", "7523", "Caf\xc3\xa9 " + attack, "ttyUSB0", "ch341-uart",
                    "usb-" + attack);
    tree.UsbAdapter("1-3", "2341" + attack, "0043", "Uno", "ttyACM0", "cdc_acm");
    tree.UsbAdapter("1-4", "0403", "6001", "FT232R", "ttyUSB" + attack, "ftdi" + attack);
    tree.Process(100, attack, {tree.roots.dev + "/ttyUSB0"});
    // Root as the user and a system folder as the place, or this process would not count as
    // ModemManager and the advice that prints the vendor id would be missing.
    tree.Process(812, "ModemManager", {}, 0, "/usr/sbin/ModemManager");
    WriteFileText(tree.roots.udevRules[1] + "/85-brltty" + attack + ".rules", "# braille\n");
    tree.Alias("com2", "/dev/" + attack);
    tree.Alias("com3", "/dev/serial/by-id/usb-" + attack);
    // A getty of that name on the FT232R's port, which the kernel's command line names too.
    tree.Process(150, attack + "getty");
    tree.OnTerminal(150, attack + "getty", "ttyUSB" + attack);
    tree.KernelCommandLine("quiet console=ttyUSB" + attack + ",9600" + attack + "\n");
    // A device of a group that the user is not in, so that the advice names the user.
    ASSERT_NE(tree.ForItsGroup("ttyUSB0"), 0u);
    const UserIdentity user{54321, attack, {54321}, {54321}};

    const std::string report = Ports(tree, {}, user).out;
    // One check over the whole report catches a place that the list below does not name. The list
    // in turn makes sure that each text was printed at all, since a part left out would pass this
    // check.
    EXPECT_EQ(RawControls(report), "") << report;
    for (const std::string& part : {
             "  com2  alias " + tree.Aliases() + "/com2\n        leads to     /dev/" + shown,
             "        held by      " + shown + " (pid 100), not locked\n",
             "  /dev/serial/by-id/usb-" + shown + "\n",
             "    USB          1a86:7523 \"Caf\xc3\xa9 " + shown + "\"\n",
             "    kernel name  ttyUSB" + shown + " (/dev/ttyUSB" + shown + ")\n",
             "    driver       ftdi" + shown + "\n",
             "(sudo adduser " + shown + " ",
             "    ATTRS{idVendor}==\"2341" + shown + "\", ATTRS{idProduct}==\"0043\"",
             "85-brltty" + shown + ".rules).\n",
             "  A login console runs on /dev/ttyUSB" + shown + ":\n    " + shown +
                 "getty (pid 150) holds it\n    the kernel command line makes it a console: "
                 "console=ttyUSB" +
                 shown + ",9600" + shown + "\n",
             "'sudo systemctl disable --now serial-getty@ttyUSB" + shown + ".service'",
         })
        EXPECT_NE(report.find(part), std::string::npos) << part << " in\n" << report;

    // com3 already led to this very name, so the output has no line about where it led before. The
    // next command moves com2 and does get that line, with the old target escaped.
    const Result link = Ports(tree, {"link", "com3", "ttyUSB0"}, user);
    EXPECT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.out, "com3 -> /dev/serial/by-id/usb-" + shown +
                            "\n  (the stable name of /dev/ttyUSB0: it leads to this adapter at "
                            "every plug-in)\n  but you may not open it yet: run 'sensor433-ports' "
                            "to see why\n  " +
                            shown +
                            " (pid 100) holds it now; sensor433 can open it once that "
                            "lets go\n");
    const Result relink = Ports(tree, {"link", "com2", "/dev/ttyUSB" + attack}, user);
    EXPECT_EQ(relink.status, 0) << relink.err;
    EXPECT_EQ(relink.out, "com2 -> /dev/ttyUSB" + shown + "\n  (it led to /dev/" + shown +
                              " before)\n  but you may not open it yet: run 'sensor433-ports' "
                              "to see why\n  but a login console runs on it: run "
                              "'sensor433-ports' to see how to switch it off\n");
    const Result unlink = Ports(tree, {"unlink", "com2"}, user);
    EXPECT_EQ(unlink.out,
              "com2 no longer leads to /dev/ttyUSB" + shown + "; it opens /dev/ttyS1 now\n");
    // The last three commands fail on purpose: what the user typed is repeated in the error, as a
    // device, a command and a port name, and has to be escaped there as well.
    const Result missing = Ports(tree, {"link", "com1", "/dev/" + attack}, user);
    EXPECT_EQ(missing.err, "sensor433-ports: /dev/" + shown +
                               ": no such device\nTry 'sensor433-ports --help'.\n");
    const Result unknown = Ports(tree, {attack}, user);
    EXPECT_EQ(unknown.err,
              "sensor433-ports: unknown command '" + shown + "'\nTry 'sensor433-ports --help'.\n");
    const Result notAPort = Ports(tree, {"unlink", attack}, user);
    EXPECT_EQ(notAPort.err, "sensor433-ports: '" + shown +
                                "' is not a port name: use com1 to com99\nTry "
                                "'sensor433-ports --help'.\n");
}

// A made-up /sys may hold anything where an attribute should be: no more than the page that the
// kernel gives is read, and nothing makes the tool wait or read a device.
TEST(PortsDevices, AttributesAreReadAPageAtMost)
{
    SystemTree tree;
    // 1 << 20 is 1048576 characters, of which 4096 may be read.
    tree.UsbAdapter("1-2", "1a86", "7523", std::string(1 << 20, 'x'), "ttyUSB0", "ch341-uart");
    tree.UsbAdapter("1-3", "2341", "0043", "Uno", "ttyACM0", "cdc_acm");
    tree.UsbAdapter("1-4", "0403", "6001", "FT232R", "ttyUSB1", "ftdi_sio");
    const std::string usb = tree.roots.sys + "/devices/pci0000:00/0000:00:14.0/usb1/";
    // Nobody writes to this FIFO: opening it must not wait for a writer.
    std::filesystem::remove(usb + "1-3/product");
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, which would
    // hang the tool and this test with it.
    ASSERT_EQ(mkfifo((usb + "1-3/product").c_str(), 0600), 0);
    // A device that never ends, reached through a link.
    std::filesystem::remove(usb + "1-4/product");
    SystemTree::Link(usb + "1-4/product", "/dev/zero");

    const std::vector<SerialDevice> devices = ListSerialDevices(tree.roots);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].kernelName, "ttyACM0");
    // Only the attribute that cannot be read is empty. The device is still listed, and the third
    // one keeps its vendor id although its product leads to an endless device.
    EXPECT_EQ(devices[0].usbProductText, "");
    EXPECT_EQ(devices[1].usbProductText, std::string(4096, 'x'));
    EXPECT_EQ(devices[2].usbProductText, "");
    EXPECT_EQ(devices[2].usbVendor, "0403");
}

// ModemManager is in a receiver's way only as the system runs it; any process may call itself
// ModemManager.
TEST(PortsObstacles, ModemManagerCountsOnlyAsTheSystemRunsIt)
{
    // Both the real and the effective user must be root, since a set-user-id program has root as
    // its effective user while an ordinary user started it. The program must lie in a system
    // folder. " (deleted)" is what the kernel adds to the link once the file has been replaced, as
    // after an upgrade, and must not count against it; a path that merely begins with /usr/bin and
    // climbs out again with ".." must.
    const struct {
        const char* what;
        uid_t real;
        uid_t effective;
        std::string exe; // "" for a process without a program, as a kernel thread is
        bool counted;
    } cases[] = {
        {"root, from /usr/sbin", 0, 0, "/usr/sbin/ModemManager", true},
        {"root, its program replaced since", 0, 0, "/usr/sbin/ModemManager (deleted)", true},
        {"an ordinary user, from /usr/sbin", 1000, 1000, "/usr/sbin/ModemManager", false},
        {"a set-user-id program of an ordinary user", 1000, 0, "/usr/sbin/ModemManager", false},
        {"root, from a user's folder", 0, 0, "/home/ana/ModemManager", false},
        {"root, from /usr/local", 0, 0, "/usr/local/sbin/ModemManager", false},
        {"root, out of a system folder", 0, 0, "/usr/bin/../../tmp/ModemManager", false},
        {"root, no program", 0, 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemTree tree;
        tree.Process(10, "systemd");
        // The helper is given some path in any case; for the row without a program, the link is
        // removed again below.
        tree.Process(812, "ModemManager", {}, c.real, c.exe.empty() ? "/gone" : c.exe);
        const std::string folder = tree.roots.proc + "/812";
        if (c.exe.empty())
            std::filesystem::remove(folder + "/exe");
        // The Uid line lists the real, effective, saved and file system ids in this order. The
        // file is written here in full because the rows need the first two to differ.
        WriteFileText(folder + "/status", "Name:\tModemManager\nUid:\t" + std::to_string(c.real) +
                                              "\t" + std::to_string(c.effective) + "\t0\t0\n");
        EXPECT_EQ(SystemProcessesNamed(tree.roots.proc, "ModemManager"),
                  c.counted ? std::vector<pid_t>{812} : std::vector<pid_t>{});
    }
}

// A process of this machine that names itself ModemManager and sleeps, run by `user`.
class NamedProcess
{
  public:
    // The constructor returns once the child has its name, or once it is known that it will not
    // get one. The child reports over a pipe, so no waiting time has to be guessed. After a
    // failure Ready() is false, and tests must ask it before they use Pid().
    explicit NamedProcess(uid_t user)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The group has to change first: after setuid the process is no longer root and may
            // not call setgid. If the wanted user is the present one, nothing is changed, so this
            // also works without root.
            if (user != geteuid() && (setgid(user) != 0 || setuid(user) != 0))
                _exit(1);
            // Changes the name in /proc/PID/comm and nothing else; the exe link still leads to the
            // test program. The byte is written after this, so the name is in place when the
            // parent goes on.
            prctl(PR_SET_NAME, "ModemManager");
            if (write(ready[1], "", 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        // The parent must close its copy of the writing end. Otherwise a child that exits early
        // would not bring about an end of file, and the read below would wait forever.
        close(ready[1]);
        char byte = 0;
        // A read of 0 bytes means that the child ended before it was ready, and a failed fork is
        // caught before the read.
        ready_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    // The child sleeps in pause() and would otherwise outlive the test.
    ~NamedProcess() { StopChild(pid_, SIGKILL, 5); }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Where the link of a process's program leads.
std::string ProgramOf(const std::string& link)
{
    // The form with an error code does not throw: when the link cannot be read, the result is an
    // empty string.
    std::error_code error;
    return std::filesystem::read_symlink(link, error).string();
}

// Looks for one id instead of comparing the whole list, because a real ModemManager may be running
// on the machine that runs the tests.
bool Counted(pid_t pid)
{
    const std::vector<pid_t> found = SystemProcessesNamed("/proc", "ModemManager");
    return std::find(found.begin(), found.end(), pid) != found.end();
}

// The uid of nobody, an ordinary user that every Debian machine has.
const uid_t Nobody = 65534;

TEST(PortsObstacles, AnOrdinaryUsersModemManagerIsNotIt)
{
    // Run as root, the test starts the process as nobody; run by anyone else, it uses that user.
    // Either way the process has the right name and the wrong owner.
    const NamedProcess impostor(geteuid() == 0 ? Nobody : geteuid());
    ASSERT_TRUE(impostor.Ready());
    EXPECT_FALSE(Counted(impostor.Pid()));
}

// Root's processes keep from an ordinary user where their program lies: root sees that this one
// runs from no system folder, an ordinary user counts it by its user alone.
TEST(PortsObstacles, RootsProcessFromElsewhere)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can start a process as root";
    const NamedProcess rootsOwn(0);
    ASSERT_TRUE(rootsOwn.Ready());
    // The process is a fork of this test, so its program is this test's, outside the system's
    // folders; but under a user-mode emulator the kernel's program for each of the test's
    // processes is the emulator, which lies in one. Then no such process can be made.
    const std::string own = ProgramOf("/proc/self/exe");
    const std::string forked = ProgramOf("/proc/" + std::to_string(rootsOwn.Pid()) + "/exe");
    // Compares the child's link with this process's own, not with a fixed path, so it works
    // wherever the tests were built.
    if (forked != own) {
        GTEST_SKIP() << "the kernel runs this test's processes as " << forked << ", not as "
                     << own << " (an emulator): a process of the test's own program cannot be made";
    }
    EXPECT_FALSE(Counted(rootsOwn.Pid()));
    // Giving up root cannot be undone, so a child does it and looks from there. Its exit status
    // carries the answer: 1 for counted, 0 for not counted, 2 when it could not become nobody.
    const pid_t look = fork();
    if (look == 0) {
        if (setgid(Nobody) != 0 || setuid(Nobody) != 0)
            _exit(2);
        // _exit ends the child at once, without the test program's exit handlers and without
        // flushing output buffers copied from the parent.
        _exit(Counted(rootsOwn.Pid()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(look, &status, 0), look);
    EXPECT_TRUE(WIFEXITED(status));
    // Nobody may not read the exe link of root's process, so the folder cannot be checked and the
    // user alone decides. The same process that root has just ruled out is therefore counted.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "as nobody, it should count";
}

} // namespace
