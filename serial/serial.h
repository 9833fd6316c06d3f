// The serial module: the one serial port through which the receiver's lines arrive.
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
//    nothing printed, PortHandle stays empty;
//  - the settings cannot be read: "Error get Status!!", and PortHandle still HOLDS the device
//    (the next SerialClose releases it);
//  - the settings cannot be written: "Error get Status2!!", the device is released.
int32_t SerialOpen();

// Releases the device held in PortHandle, if any, and empties PortHandle. Always returns SerialOk;
// a second call does nothing.
int32_t SerialClose();

// Reads up to `count` bytes into `buffer`. A read completes when `count` bytes are stored, when
// 10 ms pass between two received bytes, or when count + 2 ms have passed since it began.
// Returns SerialTransferred when at least one byte was stored (how many is not reported),
// SerialNoByte when none arrived, SerialFailed with "Error leyendo Bytes <n> \n": an empty or
// unusable handle, or a device that has gone away (hang-up, unplugged), which is never mistaken for
// a quiet line.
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
