// The port that the user chose in the port list, bringing it back when its device went away
// (unplugged, hung up) and returned, possibly under a new device node that the port's alias now
// points to, and keeping its line once a poll.
#pragma once

#include "serial/serial.h"

#include <cstddef>
#include <cstdint>

// The port list entry that the user chose last, kept apart from RecordText, which other texts
// overwrite, so that a port whose device went away can be opened again by the same name.
constexpr size_t PortEntryCapacity = 32;
extern char PortEntry[PortEntryCapacity];

// Where the chosen port stands. PortOpen (reception.h), which the window's timer reads, says
// whether there is a port to poll; this says what became of the last pick since.
enum class ChosenState {
    None,    // nothing picked yet
    Refused, // the last pick did not open its port: nothing opens it again until the next pick
    Open,    // the last pick opened its port, and no read has found its device gone since
    Gone,    // its device went away: each poll tries to open it again before reading
};
ChosenState ChosenPortState();

// Puts the chosen port back to how the program starts: no entry, nothing picked. For what runs
// the program's steps many times in one process (tests); never closes anything.
void ResetChosenPort();

// Remembers `entry` (truncated to fit) as the chosen port. The user's choice ends any attempt to
// bring back the port chosen before. Does not open anything.
void ChoosePort(const char* entry);

// What picking `entry` in the port list does to the port, short of the window: releases the
// device held so far, copies `entry` (cut to fit) into `nameText` (`size` bytes) and points
// PortName at it, remembers it as the chosen port (ChoosePort), opens it (SerialOpen) and prints
// "SI <name>\n" or, when the open failed, "NO <name>\n". Returns SerialOpen's result. `nameText`
// must stay unwritten until SerialOpen and the diagnostic have read it, which they have on return.
int32_t SelectPort(const char* entry, char* nameText, size_t size);

// Call at the start of every poll: while the chosen port is Gone, makes one attempt to open it
// again (SerialOpen with PortName set to PortEntry), after which it is Open when that succeeded.
// Does nothing otherwise.
void ReopenGonePort();

// Call after a read failed: when the failure was the device going away rather than an unusable
// handle (SerialDeviceGone), and the chosen port is Open or Gone, makes it Gone and returns true;
// otherwise changes nothing and returns false.
bool NotePortGone();

// Call once a poll, after ReopenGonePort: SerialKeepLine(lookAgainMs), saying on standard output
// when the chosen port's line is left to another program that has it open ("EN USO <entry>\n")
// and when it is taken up again once that program has gone ("YES-- <entry> \n", as an open
// says).
LineKept KeepChosenLine(uint32_t lookAgainMs);
