// The serial module's state, the order of steps in opening a port, its result codes and its
// diagnostics. The system calls behind each step are in the platform layer (serial_platform.h).
#include "serial/serial.h"
#include "serial/serial_platform.h"

#include <cstdio>
#include <cstring>

const SerialHandle NoSerialHandle = PortEmptyHandle;
const char* PortName = nullptr;
SerialHandle PortHandle = PortEmptyHandle;
uint32_t BaudRate = 9600;

namespace
{

// Milliseconds. A character takes about 1.04 ms at 9600 baud, so a read of n bytes is given n + 2
// ms, and a 10 ms pause in the middle of one means the receiver's burst is over.
constexpr PortTimeouts Timeouts = {10, 1, 2, 2, 50};

// Longest device path SerialOpen accepts: the alias directory may be deep, but a path past this is
// not a usable port anyway.
constexpr size_t PathSize = 4096;

bool deviceGone = false;

// Standard output may be a pipe; a diagnostic must not wait in its buffer.
void Say(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

} // namespace

int32_t SerialOpen()
{
    // A device still held from an earlier open would otherwise leak and, being locked, block
    // every later open of it.
    SerialClose();

    char path[PathSize];
    if (SerialDevicePath(PortName, path, sizeof path) != 0) {
        return -1;
    }
    SerialHandle handle = PortEmptyHandle;
    if (!DeviceOpen(path, &handle)) {
        return -1;
    }
    PortHandle = handle;

    PortSettings settings;
    if (!DeviceGetSettings(handle, &settings)) {
        // The device stays held: the caller's next SerialClose releases it.
        Say("Error get Status!!");
        return -1;
    }
    if (!DeviceSetLine(&settings, BaudRate) || !DeviceSetSettings(handle, settings)) {
        DeviceClose(handle);
        PortHandle = PortEmptyHandle;
        Say("Error get Status2!!");
        return -1;
    }
    if (!DeviceSetTimeouts(handle, Timeouts)) {
        // Not fatal: the port is configured and reads still end by themselves.
        Say("Error SetCommTimeouts ");
    }

    deviceGone = false;
    std::printf("YES-- %s \n", PortName);
    std::fflush(stdout);
    return 0;
}

int32_t SerialClose()
{
    if (PortHandle != PortEmptyHandle) {
        DeviceClose(PortHandle);
        PortHandle = PortEmptyHandle;
    }
    return 0;
}

int32_t SerialRead(SerialHandle handle, void* buffer, uint32_t count)
{
    uint32_t stored = 0;
    const PortResult result = DeviceRead(handle, buffer, count, Timeouts, &stored);
    if (result == PortResult::Gone && stored > 0) {
        // Deliver what came before the hang-up; the next read reports it.
        return 1;
    }
    if (result != PortResult::Done) {
        deviceGone = result == PortResult::Gone;
        std::printf("Error leyendo Bytes %lu \n", static_cast<unsigned long>(stored));
        std::fflush(stdout);
        return -1;
    }
    return stored > 0 ? 1 : -2;
}

bool SerialDeviceGone()
{
    return deviceGone;
}

int32_t SerialWrite(SerialHandle handle, const void* data, uint32_t count)
{
    uint32_t written = 0;
    if (DeviceWrite(handle, data, count, Timeouts, &written) != PortResult::Done) {
        std::printf("Error mandado Bytes %lu   \n", static_cast<unsigned long>(written));
        std::fflush(stdout);
        return -1;
    }
    return 1;
}

int32_t SerialWriteText(const char* text)
{
    const size_t length = std::strlen(text);
    if (length == 0) {
        return 1;
    }
    return SerialWrite(PortHandle, text, static_cast<uint32_t>(length));
}
