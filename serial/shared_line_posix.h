// A terminal line that other programs may open too: how the open found it, whether another
// program has it open now, and letting go of it as a good neighbour does. POSIX only; which
// processes hold a device is device_holders.h's to find.
//
// The one rule for letting go: a line that another program has open is that program's, and its
// settings and exclusive use are left as they are; a line the program is alone on is given back
// as it was found. Whatever lets go of a line (the close, or anything that gives the line back
// once the program has gone) decides through GiveBackIfAlone.
#pragma once

#include "serial/device_holders.h"

#include <termios.h>
#include <vector>

// What sends the receiver's own bytes back down the line: echo, and the echo of line feeds that
// canonical mode keeps even with ECHO off.
constexpr tcflag_t EchoFlags = ECHO | ECHONL;

// A line as it was before the program changed anything of it. A plain reader that opens the port
// next, on a driver that keeps a line's settings between opens, must not find it raw with VMIN 0
// and take its first read for the end of the file.
struct FoundLine {
    bool known = false; // `settings` could be read
    termios settings{};
    bool exclusive = false; // exclusive use had been asked for before the program came
};

// The holders that the look for them found last, and of which device. While a returned receiver
// stays held by another program, each reopen attempt, and each check of an open line that another
// program shares, then asks their few descriptors first instead of every process's.
struct LastHolders {
    CharacterDevice device;
    std::vector<DeviceHolder> holders;
};

// True when another open file description of the terminal behind `fd` exists, in this process or
// in any other that /proc lets us see; the descriptor `fd` of this process, and the keeper's of
// the line (line_keeper.h), are left out. The processes in `*last`, when they held the same
// device, are asked first, which costs next to nothing while one of them keeps it; only when none
// does any more is every process looked at, and `*last` becomes what that look found.
bool LineHeldElsewhere(int fd, LastHolders* last);

// The opens of a line's device node that come and go while it is watched, whoever makes them:
// /proc keeps another user's descriptors (root's too) from an ordinary user, but inotify tells of
// every open() of the node, through any of its names, and of the last close of each open file
// description. It cannot tell of a node made elsewhere for the same device, nor of what was open
// before the watch began.
class LineOpens
{
  public:
    LineOpens() = default;
    LineOpens(const LineOpens&) = delete;
    LineOpens& operator=(const LineOpens&) = delete;
    ~LineOpens();

    // Watches the node that `fd` refers to from now on, in place of what was watched before.
    // Without inotify, nothing is counted.
    void Watch(int fd);
    // Watches nothing any more; cheap, and the object can watch again.
    void Stop();
    // The open file descriptions of the node that came since Watch and have not gone yet, taking
    // in what inotify has queued; never waits.
    int Open();

  private:
    // Reads what inotify has queued, counting this watch's opens and closes into *open (none
    // counted when `open` is null).
    void Take(int* open) const;

    int inotify_ = -1; // kept from the first Watch on
    int watch_ = -1;
    int open_ = 0;
};

// Lets go of the line of `fd` (which stays open and locked: closing is the caller's) by the one
// rule. When another program has the line open now, as the look finds (LineHeldElsewhere, with
// `*last`) or as `othersOpen` says (the other open file descriptions that a LineOpens watch
// counts), changes nothing and returns false. Otherwise puts back `found`'s settings, if known, but for echo, which stays off (it would
// send the receiver's bytes back to it) and for a speed of 0, an order to hang up, for which the
// line keeps its speed; clears exclusive use unless `found` had it; and returns true.
bool GiveBackIfAlone(int fd, const FoundLine& found, int othersOpen, LastHolders* last);
