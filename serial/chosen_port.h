// The port that the user chose in the port list, and bringing it back when its device went
// away (unplugged, hung up) and returned, possibly under a new device node that the port's alias
// now points to.
#pragma once

#include <cstddef>

// The port list entry that the user chose last, kept apart from RecordText, which other texts
// overwrite, so that a port whose device went away can be opened again by the same name.
constexpr size_t PortEntryCapacity = 32;
extern char PortEntry[PortEntryCapacity];
// True while the chosen port's device has gone away: each poll then tries to open it again
// before reading.
extern bool PortGone;

// Remembers `entry` (truncated to fit) as the chosen port. The user's choice ends any attempt to
// bring back the port chosen before. Does not open anything.
void ChoosePort(const char* entry);

// Call at the start of every poll: while the chosen port is gone, makes one attempt to open it
// again (SerialOpen with PortName set to PortEntry) and clears PortGone when that succeeds.
// Does nothing otherwise.
void ReopenGonePort();

// Call after a read failed: when the failure was the device going away rather than an unusable
// handle, marks the chosen port gone and returns true; otherwise leaves PortGone alone and
// returns false.
bool NotePortGone();
