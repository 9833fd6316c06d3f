// The serial module's platform layer on Windows: a communications handle, its DCB, and time-outs
// that the driver applies itself, so that every read and write is one synchronous call. Where
// the driver's read time-outs are not the port's, a read keeps to the port's rule by itself.
#include "serial/queued_read.h"
#include "serial/read_deadline.h"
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

// True when the driver keeps the read time-outs that `timeouts` asks for, as it was just given
// them, so that a ReadFile returns within them. A driver that does not would leave a ReadFile of
// one byte on a quiet line waiting for ever.
bool DriverBoundsReads(HANDLE handle, const PortTimeouts& timeouts)
{
    COMMTIMEOUTS inForce = {};
    return GetCommTimeouts(handle, &inForce) &&
           inForce.ReadIntervalTimeout == timeouts.readInterval &&
           inForce.ReadTotalTimeoutMultiplier == timeouts.readTotalMultiplier &&
           inForce.ReadTotalTimeoutConstant == timeouts.readTotalConstant;
}

// The handle whose driver applies the port's read time-outs, as found when the module last set
// them. None when SetCommTimeouts failed at the open, or when the device is held after its
// settings could not be read and its time-outs were never set: its reads then keep to the rule by
// themselves. Only the module changes a handle's time-outs (no other program can open the device
// meanwhile), so this is decided when it does, rather than asked before every read, which the
// poll step makes once per byte.
HANDLE boundedHandle = INVALID_HANDLE_VALUE;

// The port that DeviceOpen opened, until DeviceClose releases it.
HANDLE openHandle = INVALID_HANDLE_VALUE;

// A monotonic clock finer than GetTickCount64's 10 to 16 ms steps.
Nanoseconds MonotonicNow()
{
    static const LONGLONG perSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return frequency.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // In two parts, so that the count times 10^9 cannot overflow.
    return now.QuadPart / perSecond * 1000000000 +
           now.QuadPart % perSecond * 1000000000 / perSecond;
}

// The calls of ReadQueued on a communications handle. ClearCommError also clears a line error
// that would otherwise stop every read. A pause lasts a millisecond, or a scheduler tick, which is
// coarser.
struct CommPort {
    HANDLE handle;

    Nanoseconds Now() const { return MonotonicNow(); }
    PortResult Queued(uint32_t* count) const
    {
        DWORD errors = 0;
        COMSTAT status = {};
        if (!ClearCommError(handle, &errors, &status)) {
            return Failure(GetLastError());
        }
        *count = status.cbInQue;
        return PortResult::Done;
    }
    PortResult Take(unsigned char* into, uint32_t want, uint32_t* got) const
    {
        DWORD read = 0;
        const BOOL ok = ReadFile(handle, into, want, &read, nullptr);
        *got = read;
        return ok ? PortResult::Done : Failure(GetLastError());
    }
    void Pause() const { Sleep(1); }
};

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
    openHandle = opened;
    boundedHandle = INVALID_HANDLE_VALUE;
    return true;
}

PortResult DeviceGetSettings(SerialHandle handle, PortSettings* settings)
{
    *settings = DCB{};
    settings->DCBlength = sizeof(DCB);
    return GetCommState(handle, settings) ? PortResult::Done : Failure(GetLastError());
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

bool DeviceSetSettings(const PortSettings& settings)
{
    DCB copy = settings;
    return SetCommState(openHandle, &copy) != FALSE;
}

// Nobody else gets a handle to a port opened without sharing, so nobody else changes its
// settings.
LineKept DeviceKeepSettings(uint32_t)
{
    return LineKept::Unchanged;
}

void DeviceDropInput()
{
    (void)PurgeComm(openHandle, PURGE_RXCLEAR);
}

bool DeviceSetTimeouts(SerialHandle handle, const PortTimeouts& timeouts)
{
    COMMTIMEOUTS set = {};
    set.ReadIntervalTimeout = timeouts.readInterval;
    set.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    set.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    set.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    set.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    const bool applied = SetCommTimeouts(handle, &set) != FALSE;
    if (applied && DriverBoundsReads(handle, timeouts)) {
        boundedHandle = handle;
    } else if (handle == boundedHandle) {
        boundedHandle = INVALID_HANDLE_VALUE;
    }
    return applied;
}

PortResult DeviceRead(SerialHandle handle, void* buffer, uint32_t count,
                      const PortTimeouts& timeouts, uint32_t* stored)
{
    *stored = 0;
    if (handle == INVALID_HANDLE_VALUE || handle != boundedHandle) {
        CommPort port{handle};
        return ReadQueued(port, static_cast<unsigned char*>(buffer), count, timeouts, stored);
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

void DeviceClose()
{
    if (openHandle == INVALID_HANDLE_VALUE) {
        return;
    }
    if (openHandle == boundedHandle) {
        boundedHandle = INVALID_HANDLE_VALUE;
    }
    CloseHandle(openHandle);
    openHandle = INVALID_HANDLE_VALUE;
}
