// The keeper of the open line: a small process of the program's own that holds the line beside
// it and gives it back as it was found once the program has gone, however it ended. The program
// lets go of the line itself when it ends the ordinary way; this covers every other end: the
// display going away (the toolkit then ends the process with _exit, past every exit handler), a
// crash, SIGKILL.
//
// The program starts the keeper (sensor433-keeper, beside the program or where the package puts
// it) as it takes a line: the keeper inherits a duplicate of the program's descriptor (the same
// open file, so the line's users, its exclusive use and its hang-up on the last close are the
// same as without it) and one end of a socket pair, whose other end only the program holds. Over
// it the keeper first gets the line as it was found, then waits in a blocking read, which costs
// nothing while the program runs. A byte from the program means that the program lets go of the
// line itself: the keeper ends without touching it. The end of the socket without that byte
// means that the program has gone: once its descriptors are closed, the keeper gives the line back
// by the one rule of shared_line_posix.h (GiveBackIfAlone), and ends.
//
// The keeper runs in a process group of its own, so that a signal to the terminal's foreground
// group (Ctrl-C) does not end it before the program; a keeper that ends early only takes that
// cover away. Its descriptor is no other program's: the program's own look leaves it out
// (LineKeeperHold), and sensor433-ports shows it under the program that started it.
//
// POSIX only: on Windows nobody else can open the port while the program holds it.
#pragma once

#include "serial/device_holders.h"
#include "serial/shared_line_posix.h"

#include <string>
#include <sys/types.h>

// The keeper program's file name, and the name under which /proc shows it (a process's name is
// cut at 15 bytes).
constexpr char LineKeeperFileName[] = "sensor433-keeper";
constexpr char LineKeeperProcessName[] = "sensor433-keepe";

// The program's side.

// The keeper program that goes with the running program: `LineKeeperFileName` in the running
// program's own folder (a build folder), else at `installedRelative` from that folder, where the
// package installs it. Never searched for through PATH. Empty when neither is there.
std::string LineKeeperProgram(const std::string& installedRelative);

// Starts the keeper `program` for the line open on `fd`, which the open found as `found`, and
// stops a keeper still running first. False, with no keeper running, when it cannot be started.
bool StartLineKeeper(const std::string& program, int fd, const FoundLine& found);

// Tells the keeper that the program lets go of the line itself, and waits for it to end (a
// keeper that has not ended within a second is killed). Nothing when no keeper runs.
void StopLineKeeper();

// The keeper's descriptor of the line, for the program's look for holders to leave out; pid 0
// when no keeper runs.
OwnDescriptor LineKeeperHold();

// The keeper's side.

// Where the keeper finds the line and its end of the socket pair.
constexpr int KeeperLineFd = 3;
constexpr int KeeperSocketFd = 4;

enum class KeeperEnd {
    Released,     // the program let go of the line itself; the line was not touched
    GivenBack,    // the program had gone, alone on the line; it was given back as found
    LeftToHolder, // the program had gone, and another program has the line open: left as it is
    NothingKnown, // the program went before it said how it found the line: not touched
};

// The keeper's work, for the line open on `line` and the socket `socket` to the program, whose
// process id is `program` (the keeper's parent). Returns once the program has let go of the line
// or has gone; the descriptors stay open.
KeeperEnd KeepLine(int line, int socket, pid_t program);
