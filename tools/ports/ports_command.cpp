// The command line of sensor433-ports, and the two commands that change an alias.
#include "app/port_list.h"
#include "serial/port_alias.h"
#include "serial/port_number.h"
#include "tools/ports/ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

const char* const Me = "sensor433-ports";

// Gives back exit status 1, so a caller can print the message and return in one statement. `why`
// is printed as it comes: words from the command line have to pass through Escaped before they are
// put into it.
int WrongUse(std::ostream& err, const std::string& why)
{
    err << Me << ": " << why << "\n"
        << "Try '" << Me << " --help'.\n";
    return 1;
}

// The counterpart of WrongUse for a well-formed command that could not be carried out: status 2,
// and no pointer to --help, since other words would not help.
int Failed(std::ostream& err, const std::string& why)
{
    err << Me << ": " << why << "\n";
    return 2;
}

// A device as the user may write it: a kernel name (ttyUSB0) stands for /dev/ttyUSB0, and a
// relative path is taken from the working folder, since the alias is read from elsewhere.
std::string DevicePath(const std::string& given)
{
    // A bare word is never looked up in the working folder: ttyUSB0 becomes /dev/ttyUSB0 even when
    // a file of that name lies there, while ./ttyUSB0 has a slash and means the local one.
    if (given.find('/') == std::string::npos) {
        return "/dev/" + given;
    }
    std::error_code error;
    // Tidied by its text alone, without following links: /dev/serial/../ttyUSB0 becomes
    // /dev/ttyUSB0, but a name under /dev/serial/by-id stays that name, which Link relies on when
    // it chooses the target.
    return fs::absolute(given, error).lexically_normal().string();
}

// What keeps the folder `folder` from being made, as a clause: the first of its parents, or the
// folder itself, that is there but no folder and no link to one; "" when none is.
std::string InTheWay(const std::string& folder)
{
    fs::path path;
    for (const fs::path& part : fs::path(folder)) {
        // A path that ends in a slash yields an empty last part. Appending it would put the slash
        // back, and lstat would then follow a link instead of looking at the link itself.
        if (part.empty()) {
            continue;
        }
        path /= part;
        struct stat node {
        };
        // From the first part that cannot be looked at, nothing is known to be in the way. The
        // caller then falls back on the system's own error text.
        if (lstat(path.c_str(), &node) != 0) {
            return std::string();
        }
        struct stat target {
        };
        // lstat has looked at the entry itself, stat looks at where it leads. A link to a folder
        // therefore passes, and a link whose stat fails is reported as leading nowhere.
        const bool leads = stat(path.c_str(), &target) == 0;
        if (leads && S_ISDIR(target.st_mode)) {
            continue;
        }
        const std::string what = Escaped(path.string()) + " is in the way: ";
        if (S_ISLNK(node.st_mode)) {
            return what + "a link to " + Escaped(LinkText(path)) +
                   (leads ? ", which is no folder" : ", which leads nowhere");
        }
        return what + (S_ISREG(node.st_mode) ? "a file" : "something") + ", not a folder";
    }
    return std::string();
}

// Why root refuses the aliases' folder `folder`, as a message; "" when it is root's alone, or when
// this process does not run as root (see CheckAliasFolder). The process's own identity counts,
// as for the program: it is what may write where another user points it.
std::string RootRefuses(const std::string& folder)
{
    if (geteuid() != 0) {
        return std::string();
    }
    const AliasFolderTrust trust = CheckAliasFolder(folder);
    std::string why;
    // Each refusal leaves a clause that completes a sentence about trust.folder, such as "belongs
    // to uid 1000". Only Trusted returns from here, with the empty string that Link and Unlink
    // take as leave to go on.
    switch (trust.why) {
    case AliasFolderTrust::Trusted:
        return std::string();
    case AliasFolderTrust::Owner:
        why = "belongs to uid " + std::to_string(trust.owner);
        break;
    case AliasFolderTrust::OthersMayWrite:
        why = "may be written to by others";
        break;
    case AliasFolderTrust::Unchecked:
        why = "cannot be looked at";
        break;
    }
    return "refusing the aliases in " + Escaped(folder) + ": " + Escaped(trust.folder) + " " +
           why + ". Run as root, " + Me +
           " links and unlinks only in a folder that root alone controls, as ssh reads root's "
           "keys (su and sudo -E keep a user's XDG_CONFIG_HOME: use su - or sudo -i)";
}

// Checks the name, the device and the folder before it changes anything, then makes the folder,
// replaces the link and reports.
int Link(const SystemRoots& roots, const UserIdentity& user, const std::string& name,
         const std::string& given, std::ostream& out, std::ostream& err)
{
    // The name is later joined to the folder as a file name, so nothing but what PortNumber
    // accepts may get past this point.
    if (PortNumber(name.c_str()) == 0) {
        return WrongUse(err, "'" + Escaped(name) + "' is not a port name: use com1 to com99");
    }
    const std::string device = DevicePath(given);
    struct stat node {
    };
    // stat follows links, so a stable name is judged by the device behind it. Only the lookup goes
    // through the roots; the messages and the link keep the system path.
    if (stat(UnderRoot(roots, device).c_str(), &node) != 0) {
        // Kept at once, because building the message may change errno.
        const int why = errno;
        if (why == ENOENT || why == ENOTDIR) {
            return WrongUse(err, Escaped(given) + ": no such device");
        }
        return Failed(err, Escaped(given) + ": " + std::strerror(why));
    }
    if (!S_ISCHR(node.st_mode)) {
        return WrongUse(err, Escaped(given) + ": not a character device, so not a serial port");
    }
    std::string deviceClass;
    // st_rdev is the number of the device that the node stands for, not of the file system it lies
    // on. /dev/null, for one, is a character device too, but of the class mem, and is turned down
    // here.
    if (!IsTerminal(roots, node.st_rdev, deviceClass)) {
        return WrongUse(err, Escaped(given) + ": " +
                                 (deviceClass.empty()
                                      ? std::string("a device of no class")
                                      : "a device of the class " + Escaped(deviceClass)) +
                                 ", not a terminal, so not a serial port");
    }
    // The folder comes after the device checks, so that a mistyped device leaves no new folder
    // behind.
    const std::string folder = SerialAliasFolder();
    if (folder.empty()) {
        return Failed(err, "no folder for the aliases: neither XDG_CONFIG_HOME nor HOME holds an "
                           "absolute path");
    }
    // Has to come before create_directories, or root would already have made folders in a place it
    // refuses.
    if (const std::string refused = RootRefuses(folder); !refused.empty()) {
        return Failed(err, refused);
    }
    const std::string stable = StableName(roots, device);
    // A name the user chose for its stability is kept: a by-id name or a board name is linked as
    // given. Otherwise /dev/ttyUSB0 gives way to its by-id name, and /dev/ttyAMA0 without one to
    // /dev/serial0 if that leads to it. With no stable name the device itself is linked.
    const bool useStable =
        !stable.empty() && device.rfind("/dev/serial/by-id/", 0) != 0 && !IsBoardSerialName(device);
    const std::string target = useStable ? stable : device;

    std::error_code error;
    // A folder that is already there is no error, so this runs for every link.
    fs::create_directories(folder, error);
    if (error) {
        const std::string inTheWay = InTheWay(folder);
        return Failed(err, "cannot make " + Escaped(folder) + ": " +
                               (inTheWay.empty() ? error.message() : inTheWay));
    }
    // No separator is added: the folder's path has to end in a slash.
    const std::string alias = folder + name;
    // No link has an empty text.
    const std::string before = LinkText(alias);
    // Replaced in one step, so that the program never finds the name missing or half made.
    if (const int why = ReplaceLink(alias, target); why == EEXIST) {
        return Failed(err, Escaped(alias) + " is not a link; it is left as it is");
    } else if (why != 0) {
        return Failed(err, "cannot replace " + Escaped(alias) + ": " + std::strerror(why));
    }

    // The link is in place from here on. What follows are notes on `out`, and none of them changes
    // the exit status.
    out << name << " -> " << Escaped(target) << "\n";
    if (useStable) {
        out << "  (the stable name of " << Escaped(device)
            << (IsBoardSerialName(stable)
                    ? ": it leads to the serial port on the board's pins, whichever UART serves "
                      "it)\n"
                    : ": it leads to this adapter at every plug-in)\n");
    }
    // Silent for a new alias, whose earlier text is empty, and for one linked again to the same
    // target.
    if (!before.empty() && before != target) {
        out << "  (it led to " << Escaped(before) << " before)\n";
    }
    const DeviceState state = InspectDevice(roots, user, target);
    // AccessCheck starts out as Denied, so without the test of `present` a device that has just
    // been unplugged would be reported as one the user may not open.
    if (state.present && state.access.access != Access::Allowed) {
        out << "  but you may not open it yet: run '" << Me << "' to see why\n";
    }
    for (const DeviceHolder& holder : state.holders.holders) {
        out << "  " << (holder.program.empty() ? "a program" : Escaped(holder.program)) << " (pid "
            << holder.pid << ") holds it now; sensor433 can open it once that lets go\n";
    }
    // A getty never lets go: the system starts it again.
    if (FindConsoleUse(roots, target).Found()) {
        out << "  but a login console runs on it: run '" << Me << "' to see how to switch it off\n";
    }
    return 0;
}

// Needs no roots and no device: it works on the link alone, so an alias can be removed while its
// adapter is unplugged.
int Unlink(const std::string& name, std::ostream& out, std::ostream& err)
{
    const int number = PortNumber(name.c_str());
    if (number == 0) {
        return WrongUse(err, "'" + Escaped(name) + "' is not a port name: use com1 to com99");
    }
    const std::string folder = SerialAliasFolder();
    if (const std::string refused = folder.empty() ? "" : RootRefuses(folder);
        !refused.empty()) {
        return Failed(err, refused);
    }
    const std::string alias = folder + name;
    struct stat old {
    };
    // The test for an empty folder must come first: `alias` would then be just "com3", and lstat
    // would look for it in the working folder. Having no alias counts as done, with status 0, so
    // unlinking twice does no harm.
    if (folder.empty() || lstat(alias.c_str(), &old) != 0) {
        out << name << " has no alias; it opens " << SerialBuiltInPath(number) << "\n";
        return 0;
    }
    if (!S_ISLNK(old.st_mode)) {
        return Failed(err, Escaped(alias) + " is not a link; it is left as it is");
    }
    // Read before the removal, since the text goes with the link.
    const std::string before = LinkText(alias);
    if (unlink(alias.c_str()) != 0) {
        return Failed(err, "cannot remove " + Escaped(alias) + ": " + std::strerror(errno));
    }
    out << name << " no longer leads to " << Escaped(before) << "; it opens "
        << SerialBuiltInPath(number) << " now\n";
    return 0;
}

} // namespace

// The first and last names come from the port list's own array, so the help follows a change to
// that list. The std::string around the first lets + join the literals.
std::string PortsUsage()
{
    return "Usage: sensor433-ports\n"
           "       sensor433-ports link comN DEVICE\n"
           "       sensor433-ports unlink comN\n"
           "       sensor433-ports --help | --version\n"
           "\n"
           "Without arguments: where the port list's entries " +
           std::string(PortListEntries[1]) + " to " + PortListEntries[PortListSize - 1] +
           " lead, every serial\n"
           "device present with what keeps you from opening it (permission, another program),\n"
           "and the login consoles and system services known to take a receiver's port away.\n"
           "\n"
           "link comN DEVICE  makes comN (com1 to com99) lead to DEVICE, a character device such\n"
           "                  as /dev/ttyUSB0 or ttyUSB0. When the device has a stable name under\n"
           "                  /dev/serial/by-id, that name is linked instead, so that comN keeps\n"
           "                  leading to the same adapter; a board's own port, by its name\n"
           "                  /dev/serial0 or /dev/serial1. An alias comN already there is\n"
           "                  replaced.\n"
           "unlink comN       removes the alias: comN opens /dev/ttyS<N-1> again.\n"
           "\n"
           "The aliases are links in ${XDG_CONFIG_HOME:-$HOME/.config}/sensor433/ports/; nothing\n"
           "else is written, and no root is needed.\n"
           "\n"
           "Exit status: 0 done, 1 wrong use, 2 failed.\n";
}

// Picks the command by the first word and insists on the exact number of words, so a surplus one
// is an error rather than being ignored. `args` lacks the program name: "link com1 ttyUSB0" makes
// three.
int RunPorts(const std::vector<std::string>& args, const SystemRoots& roots,
             const UserIdentity& user, std::ostream& out, std::ostream& err)
{
    if (args.empty()) {
        out << PortsReport(roots, user);
        return 0;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        if (args.size() != 1) {
            return WrongUse(err, "--help takes nothing after it");
        }
        out << PortsUsage();
        return 0;
    }
    if (command == "--version") {
        if (args.size() != 1) {
            return WrongUse(err, "--version takes nothing after it");
        }
        out << Me << " " << SENSOR433_VERSION << "\n";
        return 0;
    }
    if (command == "link") {
        if (args.size() != 3) {
            return WrongUse(err, "link takes a port name and a device: link com1 /dev/ttyUSB0");
        }
        return Link(roots, user, args[1], args[2], out, err);
    }
    if (command == "unlink") {
        if (args.size() != 2) {
            return WrongUse(err, "unlink takes a port name: unlink com1");
        }
        return Unlink(args[1], out, err);
    }
    return WrongUse(err, "unknown command '" + Escaped(command) + "'");
}
