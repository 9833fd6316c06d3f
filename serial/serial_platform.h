// The operating system's side of the serial module: one implementation per platform, chosen by
// serial/CMakeLists.txt. Each call mirrors one Win32 communications call, so that serial.cpp keeps
// the order of steps, the result codes and the diagnostics once for every platform.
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
// far as /proc shows this process other programs' descriptors). A terminal's line is raw from
// before that look on (no echo, nothing cooked), with its speed and frame as found; a device
// refused is left exactly as it was found: its settings, its exclusive use, no lock.
bool DeviceOpen(const char* path, SerialHandle* handle);

// Reads the device's current settings.
bool DeviceGetSettings(SerialHandle handle, PortSettings* settings);

// Puts the line speed, 8 data bits, no parity, one stop bit and raw binary transfer into
// `settings`, leaving flow control as it is. No system call; false when the platform has no such
// speed.
bool DeviceSetLine(PortSettings* settings, uint32_t baud);

// Writes settings to the device, effective at once. On POSIX, input that arrived before them is
// dropped.
bool DeviceSetSettings(SerialHandle handle, const PortSettings& settings);

// Attaches the time-outs to the device. Where a handle cannot carry them (a file descriptor), this
// only checks that the handle is usable, and the reads and writes apply the `timeouts` passed to
// them instead.
bool DeviceSetTimeouts(SerialHandle handle, const PortTimeouts& timeouts);

// Reads up to `count` bytes within the read time-outs; `*stored` is the number stored, also when
// the read fails. Done with *stored == 0 means nothing arrived.
PortResult DeviceRead(SerialHandle handle, void* buffer, uint32_t count,
                      const PortTimeouts& timeouts, uint32_t* stored);

// Writes `count` bytes within the write time-out; `*written` is the number written, also when the
// write fails. A time-out is a failure.
PortResult DeviceWrite(SerialHandle handle, const void* data, uint32_t count,
                       const PortTimeouts& timeouts, uint32_t* written);

// Releases the device.
void DeviceClose(SerialHandle handle);
