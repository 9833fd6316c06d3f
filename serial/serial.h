// The serial module: the one serial port through which the receiver's lines arrive.
//
// Free functions over module-level state. Results are signed 32-bit codes:
//   0  SerialOpen / SerialClose succeeded
//   1  SerialRead stored at least one byte; SerialWrite / SerialWriteText wrote everything
//  -1  failure (a diagnostic line has been printed on standard output, except for a device
//      that could not be opened at all)
//  -2  SerialRead completed without a byte: nothing arrived within the read time-outs
//
// Diagnostics go to standard output, one line each, flushed at once:
//   "YES-- <name> \n"              the port is open and configured
//   "Error get Status!!"           the device's settings could not be read
//   "Error get Status2!!"          the settings could not be written
//   "Error SetCommTimeouts "       the time-outs could not be applied (the open still succeeds)
//   "Error leyendo Bytes <n> \n"   a read failed
//   "Error mandado Bytes <n>   \n" a write failed
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
using SerialHandle = void*; // a Win32 HANDLE
#else
using SerialHandle = int; // a file descriptor
#endif

// The empty handle: no device held.
extern const SerialHandle NoSerialHandle;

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
// Returns 0 and prints "YES-- <name> \n" on success.
// Returns -1 when:
//  - the name maps to no device, the device does not exist, or another program holds it:
//    nothing printed, PortHandle stays empty;
//  - the settings cannot be read: "Error get Status!!", and PortHandle still HOLDS the device
//    (the next SerialClose releases it);
//  - the settings cannot be written: "Error get Status2!!", the device is released.
int32_t SerialOpen();

// Releases the device held in PortHandle, if any, and empties PortHandle. Always returns 0; a
// second call does nothing.
int32_t SerialClose();

// Reads up to `count` bytes into `buffer`. A read completes when `count` bytes are stored, when
// 10 ms pass between two received bytes, or when count + 2 ms have passed since it began.
// Returns 1 when at least one byte was stored (how many is not reported), -2 when none arrived,
// -1 on failure with "Error leyendo Bytes <n> \n": an empty or unusable handle, or a device that
// has gone away (hang-up, unplugged), which is never mistaken for a quiet line.
int32_t SerialRead(SerialHandle handle, void* buffer, uint32_t count);

// True when the last SerialRead that failed did so because the device hung up or vanished,
// rather than because of an empty or unusable handle. Cleared by a successful SerialOpen.
bool SerialDeviceGone();

// Writes `count` bytes, giving up after 2 * count + 50 ms. Returns 1 when all were written;
// -1 on failure or time-out, with "Error mandado Bytes <n>   \n" (n: bytes written).
int32_t SerialWrite(SerialHandle handle, const void* data, uint32_t count);

// SerialWrite(PortHandle, text, strlen(text)). An empty text writes nothing and returns 1.
int32_t SerialWriteText(const char* text);

// Maps a port list entry to the device it names, writing a NUL-terminated path into `path`.
// "comN" (N from 1 to 99, no leading zero) names, on Linux, the alias
// ${XDG_CONFIG_HOME:-$HOME/.config}/sensor433/ports/comN when that exists, else /dev/ttyS<N-1>;
// on Windows, the device \\.\COMN. Every other name names no device. Returns 0, or -1 when there is
// no device or the path does not fit.
int32_t SerialDevicePath(const char* name, char* path, size_t size);
