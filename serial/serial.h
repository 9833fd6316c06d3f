// The serial module: the one serial port through which the receiver's lines arrive.
//
// How it works. One port at a time, named by a port list entry ("com1"): SerialOpen finds the
// device (device_path_*.cpp), takes it for the program (a lock and exclusive use on Linux), turns
// its echo off, refuses it when another program holds it (device_holders.h), then sets 9600 8N1
// raw and the time-outs. SerialRead waits at most the time-outs (read_deadline.h) and tells a
// quiet line from a device that went away; SerialKeepLine puts the line right when another
// program changed it; SerialClose gives the line back as it was found, unless another program has
// it open (shared_line_posix.h). The user's pick and the reopen of a returning device are
// chosen_port.h's. Results are codes; diagnostics go through SerialSay.
//
// Where things are:
//   serial.h, serial.cpp                 this interface, and the steps shared by both platforms
//   serial_platform.h                    the seam to serial_posix.cpp and serial_win32.cpp
//   port_io.h, read_deadline.h           time-outs and results; when a read is over
//   read_ahead_posix.h, queued_read.h    how each platform hands out the bytes of a read
//   device_path_*.cpp, port_number.h     "comN" to a device
//   port_alias.h                         the aliases' folder (port_names.cpp) and root's check
//                                        of it (alias_folder_check.cpp), for the tools too
//   device_holders.h                     which programs hold a device (Linux, /proc)
//   shared_line_posix.h                  a line found, another program on it, letting go of it
//   line_keeper.h                        the keeper that lets go of the line by the same rule once
//                                        the program has gone, however it ended (POSIX)
//   chosen_port.h, port_select.cpp       the user's pick, the reopen, the port list's handler
//
// Free functions over module-level state. Results are the signed 32-bit codes named below.
//
// Diagnostics go to standard output through SerialSay, one line each, flushed at once:
//   "YES-- <name> \n"              the port is open and configured
//   "Error get Status!!"           the device's settings could not be read
//   "Error get Status2!!"          the settings could not be written
//   "Error SetCommTimeouts "       the time-outs could not be applied (the open still succeeds)
//   "Error leyendo Bytes <n> \n"   a read failed
//   "Error mandado Bytes <n>   \n" a write failed
#pragma once

#include <cstddef>
#include <cstdint>

// The module's result codes.
constexpr int32_t SerialOk = 0;          // SerialOpen / SerialClose succeeded
constexpr int32_t SerialTransferred = 1; // SerialRead stored at least one byte; SerialWrite /
                                         // SerialWriteText wrote everything
constexpr int32_t SerialFailed = -1;     // a diagnostic line has been printed, except for a
                                         // device that could not be opened at all
constexpr int32_t SerialNoByte = -2;     // SerialRead completed without a byte: nothing arrived
                                         // within the read time-outs

// The empty handle, NoSerialHandle: no device held.
#ifdef _WIN32
using SerialHandle = void*; // a Win32 HANDLE
// INVALID_HANDLE_VALUE, without bringing <windows.h> to every user of this header.
inline const SerialHandle NoSerialHandle =
    reinterpret_cast<SerialHandle>(~static_cast<uintptr_t>(0));
#else
using SerialHandle = int; // a file descriptor
inline constexpr SerialHandle NoSerialHandle = -1;
#endif

// Name of the device that SerialOpen opens ("com1" ... "com99"). Set by the caller before every
// SerialOpen; the module never writes it.
extern const char* PortName;
// The device opened by the last successful (or half-successful, see SerialOpen) open, or
// NoSerialHandle.
extern SerialHandle PortHandle;
// Line speed written into the port settings.
extern uint32_t BaudRate;

// Opens the device named by PortName for exclusive use and sets 9600 baud (BaudRate), 8 data bits,
// no parity, one stop bit, raw binary transfer; flow control stays as the device had it. A device
// still held from an earlier open is released first.
// Returns SerialOk and prints "YES-- <name> \n" on success.
// Returns SerialFailed when:
//  - the name maps to no device, the device does not exist, or another program holds it:
//    nothing printed, PortHandle stays empty, and a holder's line is left as it was;
//  - the settings cannot be read: "Error get Status!!", and PortHandle still HOLDS the device
//    (the next SerialClose releases it), unless the device has gone away: then it is released;
//  - the settings cannot be written: "Error get Status2!!", the device is released.
int32_t SerialOpen();

// Releases the device held in PortHandle, if any, and empties PortHandle. On Linux the line gets
// back the settings it had when the open found it (but for echo, which stays off) and its
// exclusive use as found; when another program has the line open by then, the line is that
// program's, and only the program's own descriptor and lock are released. An end of the program
// that never comes here gets the same from the line's keeper (line_keeper.h). Always returns
// SerialOk; a second call does nothing.
int32_t SerialClose();

// What SerialKeepLine found on the open port's line.
enum class LineKept {
    Unchanged,   // as the open left it (or no port is open, or Windows)
    PutRight,    // another program changed it and has gone: ours put back, what came meanwhile
                 // dropped
    Shared,      // another program changed it and has it open still: from now on nothing is put
                 // back, dropped or read (SerialRead finds no byte) until it has gone
    StillShared, // as before: that program is still there, or was not asked again yet
    TakenBack,   // that program has gone: ours put back, what came meanwhile dropped, reads go on
};

// Call once a poll. When another program has changed the open port's line settings, first asks
// whether another program has the line open now (the open's look, asked again). A prober that
// set its speed and left gets the port's own settings put back (PutRight). A program that stays
// on the line keeps its settings, its input and its reads (Shared); while it does, it is asked
// again at most once every `lookAgainMs`, cheaply (the holders found before first), and once it
// has gone the port's own settings come back (TakenBack).
LineKept SerialKeepLine(uint32_t lookAgainMs);

// Drops whatever the open port has received and not yet handed out; of a line that another program
// shares (see SerialKeepLine), only what the program had taken already.
void SerialDropInput();

// Reads up to `count` bytes into `buffer`. A read completes when `count` bytes are stored, when
// 10 ms pass between two received bytes, or when count + 2 ms have passed since it began.
// Returns SerialTransferred when at least one byte was stored (how many is not reported),
// SerialNoByte when none arrived, SerialFailed with "Error leyendo Bytes <n> \n": an empty or
// unusable handle (on POSIX, any handle but the open port's), or a device that has gone away
// (hang-up, unplugged), which is never mistaken for a quiet line. The open port's line, while another program shares it (SerialKeepLine), is not
// read at all: SerialNoByte at once.
int32_t SerialRead(SerialHandle handle, void* buffer, uint32_t count);

// True when the last SerialRead that failed did so because the device hung up or vanished,
// rather than because of an empty or unusable handle. Cleared by a successful SerialOpen.
bool SerialDeviceGone();

// Writes `count` bytes, giving up after 2 * count + 50 ms. Returns SerialTransferred when all
// were written; SerialFailed on failure or time-out, with "Error mandado Bytes <n>   \n" (n: bytes
// written).
int32_t SerialWrite(SerialHandle handle, const void* data, uint32_t count);

// SerialWrite(PortHandle, text, strlen(text)). An empty text writes nothing and returns
// SerialTransferred.
int32_t SerialWriteText(const char* text);

// Maps a port list entry to the device it names, writing a NUL-terminated path into `path`.
// "comN" (N from 1 to 99, no leading zero) names, on Linux, the alias
// ${XDG_CONFIG_HOME:-$HOME/.config}/sensor433/ports/comN when that exists, else /dev/ttyS<N-1>;
// on Windows, the device \\.\COMN. Every other name names no device. Returns SerialOk, or
// SerialFailed when there is no device or the path does not fit, and, run as root, when the
// folder of the aliases is one that another user controls (CheckAliasFolder in port_alias.h;
// the reason goes out through SerialSay).
int32_t SerialDevicePath(const char* name, char* path, size_t size);

// Prints one diagnostic line (printf's `format` and arguments, the line feed included) on
// standard output and flushes it at once: standard output may be a pipe, and a diagnostic must
// not wait in its buffer. Every diagnostic of the serial link goes through here.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void SerialSay(const char* format, ...);
