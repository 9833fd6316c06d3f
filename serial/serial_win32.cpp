// The serial module's platform layer on Windows: a communications handle, its DCB, and time-outs
// that the driver applies itself, so that every read and write is one synchronous call. Where
// the driver's read time-outs are not the port's, a read keeps to the port's rule by itself.
#include "serial/serial_platform.h"

#include <windows.h>

namespace
{

// Errors with which ReadFile reports that the port itself has gone, rather than that one request
// was refused. Drivers differ in what they report when a USB adapter is pulled out while open:
// ERROR_DEVICE_REMOVED, ERROR_DEVICE_NOT_CONNECTED, ERROR_GEN_FAILURE, ERROR_BAD_COMMAND,
// ERROR_NOT_READY, or ERROR_ACCESS_DENIED (the handle was opened for reading and writing, so
// access is refused only once the device has vanished); and the removal cancels a read in
// progress with ERROR_OPERATION_ABORTED. That one also follows a line error on a port set to abort
// on errors; taking it for a vanished device is deliberate: the program then opens the port
// again, which clears the error, where a plain failure would repeat at every poll.
// ERROR_INVALID_HANDLE is not among them: an empty or closed handle is the caller's mistake, not
// a device that went away.
bool GoneError(DWORD error)
{
    switch (error) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:
        return true;
    default:
        return false;
    }
}

PortResult Failure(DWORD error)
{
    return GoneError(error) ? PortResult::Gone : PortResult::Failed;
}

// True when the driver applies the read time-outs that `timeouts` asks for, so that a ReadFile
// returns within them. They may not be in force: SetCommTimeouts may have failed at the open, or
// the device may be held after its settings could not be read, or another program may have
// changed them; then a ReadFile of one byte on a quiet line would wait for ever.
bool DriverBoundsReads(HANDLE handle, const PortTimeouts& timeouts)
{
    COMMTIMEOUTS inForce = {};
    return GetCommTimeouts(handle, &inForce) &&
           inForce.ReadIntervalTimeout == timeouts.readInterval &&
           inForce.ReadTotalTimeoutMultiplier == timeouts.readTotalMultiplier &&
           inForce.ReadTotalTimeoutConstant == timeouts.readTotalConstant;
}

// Milliseconds on a monotonic clock, finer than GetTickCount64's 10 to 16 ms steps.
double NowMs()
{
    static const double perMs = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perMs;
}

// The same rule as the driver's time-outs, kept without them: the read asks ReadFile only for
// bytes that the driver reports as queued, which it hands over at once whatever its time-outs
// are, and waits in between in steps of a millisecond (of a scheduler tick on Windows, which is
// coarser). ClearCommError also clears a line error that would otherwise stop every read.
PortResult ReadQueued(HANDLE handle, void* buffer, uint32_t count, const PortTimeouts& timeouts,
                      uint32_t* stored)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    const double total = NowMs() + static_cast<double>(timeouts.readTotalMultiplier) * count +
                         timeouts.readTotalConstant;
    double deadline = total;
    while (*stored < count) {
        DWORD errors = 0;
        COMSTAT status = {};
        if (!ClearCommError(handle, &errors, &status)) {
            return Failure(GetLastError());
        }
        if (status.cbInQue > 0) {
            const DWORD want = status.cbInQue < count - *stored ? status.cbInQue : count - *stored;
            DWORD got = 0;
            if (!ReadFile(handle, bytes + *stored, want, &got, nullptr)) {
                return Failure(GetLastError());
            }
            *stored += got;
            if (got > 0) {
                const double pause = NowMs() + timeouts.readInterval;
                deadline = pause < total ? pause : total;
            }
            continue;
        }
        if (NowMs() >= deadline) {
            break;
        }
        Sleep(1);
    }
    return PortResult::Done;
}

} // namespace

bool DeviceOpen(const char* path, SerialHandle* handle)
{
    // Share mode 0 is what keeps a second program off the port; OPEN_EXISTING never creates a
    // file; no overlapped flag, so reads and writes return only when they are complete.
    const HANDLE opened =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return false;
    }
    *handle = opened;
    return true;
}

bool DeviceGetSettings(SerialHandle handle, PortSettings* settings)
{
    *settings = DCB{};
    settings->DCBlength = sizeof(DCB);
    return GetCommState(handle, settings) != FALSE;
}

bool DeviceSetLine(PortSettings* settings, uint32_t baud)
{
    // Drivers differ in what they do with a speed of 0; none of them can receive at it.
    if (baud == 0) {
        return false;
    }
    // Windows ports always transfer raw binary bytes, and flow control stays as the device had
    // it, so the line format is all that changes.
    settings->BaudRate = baud;
    settings->ByteSize = 8;
    settings->Parity = NOPARITY;
    settings->StopBits = ONESTOPBIT;
    return true;
}

bool DeviceSetSettings(SerialHandle handle, const PortSettings& settings)
{
    DCB copy = settings;
    return SetCommState(handle, &copy) != FALSE;
}

bool DeviceSetTimeouts(SerialHandle handle, const PortTimeouts& timeouts)
{
    COMMTIMEOUTS set = {};
    set.ReadIntervalTimeout = timeouts.readInterval;
    set.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    set.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    set.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    set.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return SetCommTimeouts(handle, &set) != FALSE;
}

PortResult DeviceRead(SerialHandle handle, void* buffer, uint32_t count,
                      const PortTimeouts& timeouts, uint32_t* stored)
{
    *stored = 0;
    if (!DriverBoundsReads(handle, timeouts)) {
        return ReadQueued(handle, buffer, count, timeouts, stored);
    }
    DWORD got = 0;
    const BOOL ok = ReadFile(handle, buffer, count, &got, nullptr);
    *stored = got;
    if (ok) {
        return PortResult::Done;
    }
    return Failure(GetLastError());
}

PortResult DeviceWrite(SerialHandle handle, const void* data, uint32_t count, const PortTimeouts&,
                       uint32_t* written)
{
    DWORD put = 0;
    const BOOL ok = WriteFile(handle, data, count, &put, nullptr);
    *written = put;
    // Fewer bytes than asked means the write time-out ran out.
    return ok && put == count ? PortResult::Done : PortResult::Failed;
}

void DeviceClose(SerialHandle handle)
{
    CloseHandle(handle);
}
