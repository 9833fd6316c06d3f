// The operating system's side of the serial module: one implementation per platform, chosen by
// serial/CMakeLists.txt. Each call mirrors one Win32 communications call, so that serial.cpp keeps
// the order of steps, the result codes and the diagnostics once for every platform.
//
// The platform keeps the port that DeviceOpen opened last, until DeviceClose: a call without a
// handle acts on that port; a call with one acts on the handle it is given.
#pragma once

#include "serial/port_io.h"
#include "serial/serial.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
// The device's settings between reading and writing them back.
using PortSettings = DCB;
#else
#include <termios.h>
// The device's settings between reading and writing them back.
using PortSettings = termios;
#endif

// Opens an existing device for exclusive use; never creates a file and never waits for a carrier.
// Fails when another program holds the device, with or without a lock of its own (on Linux, as
// far as /proc shows this process other programs' descriptors). A terminal's echo is off from
// before that look on; nothing else of its line changes until DeviceSetSettings. A device refused
// is left as it was found: its echo put back onto whatever its holder set meanwhile, its
// exclusive use, no lock. On POSIX, a device taken gets its keeper (line_keeper.h).
bool DeviceOpen(const char* path, SerialHandle* handle);

// Reads the device's current settings: Done, Gone when the device has gone away (unplugged, hung
// up), Failed when it is there but has no settings to read.
PortResult DeviceGetSettings(SerialHandle handle, PortSettings* settings);

// Puts the line speed, 8 data bits, no parity, one stop bit and raw binary transfer into
// `settings`, leaving flow control as it is. No system call; false when the platform has no such
// speed.
bool DeviceSetLine(PortSettings* settings, uint32_t baud);

// Writes settings to the open port, effective at once, and keeps them as the port's own. On
// POSIX, input that arrived before them is dropped.
bool DeviceSetSettings(const PortSettings& settings);

// Once a poll, for the open port: when another program has changed its
// line settings (a modem prober opening a new device as root, say) and has gone again, writes the
// settings last given to DeviceSetSettings again and drops the input that arrived meanwhile
// (PutRight). When that program still has the line open, changes nothing and stands back
// (Shared): from then on DeviceRead reads nothing from it and DeviceDropInput drops nothing of
// its input, and whether the program has gone is asked again at most once every `lookAgainMs`,
// from the holders found before (StillShared); once it has, the settings are written again and
// the input dropped (TakenBack). A device that went away ends the standing back, so that the
// next read finds it gone. Always Unchanged where no other program can reach an open port
// (Windows).
LineKept DeviceKeepSettings(uint32_t lookAgainMs);

// Drops every byte the open port received and has not handed out yet; of a line that another
// program shares, only what the program had taken already.
void DeviceDropInput();

// Attaches the time-outs to the device. Where a handle cannot carry them (a file descriptor), this
// only checks that the handle is usable, and the reads and writes apply the `timeouts` passed to
// them instead.
bool DeviceSetTimeouts(SerialHandle handle, const PortTimeouts& timeouts);

// Reads up to `count` bytes within the read time-outs; `*stored` is the number stored, also when
// the read fails. Done with *stored == 0 means nothing arrived. On POSIX, the open port's handle
// is read; any other handle goes to OtherHandleReader.
PortResult DeviceRead(SerialHandle handle, void* buffer, uint32_t count,
                      const PortTimeouts& timeouts, uint32_t* stored);

#ifndef _WIN32
// How DeviceRead reads a descriptor that is not the open port's. The program never reads one, so
// none is set, and such a read fails as an unusable handle's does; tests set one to drive
// SerialRead with descriptors of their own making (a pipe whose writer went, say).
using HandleReader = PortResult (*)(int fd, void* buffer, uint32_t count,
                                    const PortTimeouts& timeouts, uint32_t* stored);
extern HandleReader OtherHandleReader;
#endif

// Writes `count` bytes within the write time-out; `*written` is the number written, also when the
// write fails. A time-out is a failure.
PortResult DeviceWrite(SerialHandle handle, const void* data, uint32_t count,
                       const PortTimeouts& timeouts, uint32_t* written);

// Releases the open port; nothing when none is open. On POSIX, its line gets back the settings it
// had when found (echo stays off), and its exclusive use as found, unless another program has the
// line open then: its settings and exclusive use stay as they are, and only the program's own
// descriptor and lock go (GiveBackIfAlone, shared_line_posix.h).
void DeviceClose();
