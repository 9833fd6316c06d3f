// Where the port names' aliases live on Linux: the one folder that SerialDevicePath looks in, and
// what a name opens without an alias, for the tools that show, make and remove the aliases.
#pragma once

#include <string>
#include <sys/types.h>

// ${XDG_CONFIG_HOME:-$HOME/.config}/sensor433/ports/, with its trailing slash; empty when neither
// variable holds an absolute path. The folder need not exist.
std::string SerialAliasFolder();

// What the port name with the number `number` (1 ... 99, see PortNumber) opens when it has no
// alias: /dev/ttyS<number-1>, so that com1 is /dev/ttyS0, as on a PC.
std::string SerialBuiltInPath(int number);

// Whether root may follow the aliases in `folder`. Run as root, the program and the tools take an
// alias only from a folder that nobody else controls (as ssh reads root's keys): the folder, or
// where it does not exist yet, its nearest parent, and every folder above it, each as the path
// resolves (links followed), must belong to root and be writable by nobody else. A folder
// writable by everyone with the sticky bit, such as /tmp, counts when root owns it: nobody else
// may rename or remove what root puts there. Otherwise XDG_CONFIG_HOME, which su and sudo -E
// keep, would let a user point root's links into a folder of theirs.
struct AliasFolderTrust {
    bool trusted = true;
    enum Why {
        Trusted,
        Owner,          // `folder` belongs to `owner`, not to root
        OthersMayWrite, // `folder` is root's, but others may write to it
        Unchecked,      // `folder` cannot be looked at (no search permission, or gone)
    } why = Trusted;
    // The first folder from the top that fails, as the path resolves.
    std::string folder;
    uid_t owner = 0;
};
AliasFolderTrust CheckAliasFolder(const std::string& folder);
