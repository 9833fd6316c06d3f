// How the program found a terminal's line when it took it, and giving the line back so. Shared by
// the port's own close (serial_posix.cpp) and the keeper that gives the line back once the program
// has gone, however it ended (line_keeper.h).
#pragma once

#include "serial/device_holders.h"

#include <termios.h>
#include <vector>

// What the open found: the settings and whether exclusive use had been asked for before us. A
// plain reader that opens the port next, on a driver that keeps a line's settings between opens,
// must not find it raw with VMIN 0 and take its first read for the end of the file.
struct FoundLine {
    bool known = false;
    termios settings{};
    bool exclusive = false;
};

// Puts the line of `fd` back as `found` says, but for echo, which stays off (a line that echoes
// would send the receiver's bytes back to it as soon as anyone opens it again), and clears
// exclusive use unless it was there before. The lock and the descriptor stay the caller's.
void GiveLineBack(int fd, const FoundLine& found);

// Gives the line back (GiveLineBack) only when no other program has it open now, leaving out the
// descriptors `own`; a line that another program holds keeps the settings and the exclusive use
// that it has. True when it was given back.
bool GiveLineBackWhenAlone(int fd, const FoundLine& found, const std::vector<OwnDescriptor>& own);
