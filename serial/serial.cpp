// The serial module's state, the order of steps in opening a port, its result codes and its
// diagnostics. The system calls behind each step are in the platform layer (serial_platform.h).
#include "serial/serial.h"
#include "serial/serial_platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const char* PortName = nullptr;
SerialHandle PortHandle = NoSerialHandle;
uint32_t BaudRate = 9600;

namespace
{

// Longest device path SerialOpen accepts: the alias directory may be deep, but a path past this is
// not a usable port anyway.
constexpr size_t PathSize = 4096;

bool deviceGone = false;

} // namespace

void SerialSay(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

int32_t SerialOpen()
{
    // A device still held from an earlier open would otherwise leak and, being locked, block
    // every later open of it.
    SerialClose();

    char path[PathSize];
    if (SerialDevicePath(PortName, path, sizeof path) != SerialOk) {
        return SerialFailed;
    }
    SerialHandle handle = NoSerialHandle;
    if (!DeviceOpen(path, &handle)) {
        return SerialFailed;
    }
    PortHandle = handle;

    PortSettings settings;
    const PortResult got = DeviceGetSettings(handle, &settings);
    if (got != PortResult::Done) {
        // A present device stays held until the caller's next SerialClose. One that has gone is
        // let go at once: held, it would keep its node, and the device would come back under
        // another name.
        if (got == PortResult::Gone) {
            SerialClose();
        }
        SerialSay("Error get Status!!\n");
        return SerialFailed;
    }
    if (!DeviceSetLine(&settings, BaudRate) || !DeviceSetSettings(settings)) {
        DeviceClose();
        PortHandle = NoSerialHandle;
        SerialSay("Error get Status2!!\n");
        return SerialFailed;
    }
    if (!DeviceSetTimeouts(handle, ReceiverTimeouts)) {
        // Not fatal: the port is configured and reads still end by themselves.
        SerialSay("Error SetCommTimeouts \n");
    }

    deviceGone = false;
    SerialSay("YES-- %s \n", PortName);
    return SerialOk;
}

int32_t SerialClose()
{
    if (PortHandle != NoSerialHandle) {
        DeviceClose();
        PortHandle = NoSerialHandle;
    }
    return SerialOk;
}

LineKept SerialKeepLine(uint32_t lookAgainMs)
{
    return PortHandle == NoSerialHandle ? LineKept::Unchanged : DeviceKeepSettings(lookAgainMs);
}

void SerialDropInput()
{
    if (PortHandle != NoSerialHandle) {
        DeviceDropInput();
    }
}

int32_t SerialRead(SerialHandle handle, void* buffer, uint32_t count)
{
    uint32_t stored = 0;
    const PortResult result = DeviceRead(handle, buffer, count, ReceiverTimeouts, &stored);
    if (result == PortResult::Gone && stored > 0) {
        // Deliver what came before the hang-up; the next read reports it.
        return SerialTransferred;
    }
    if (result != PortResult::Done) {
        deviceGone = result == PortResult::Gone;
        SerialSay("Error leyendo Bytes %lu \n", static_cast<unsigned long>(stored));
        return SerialFailed;
    }
    return stored > 0 ? SerialTransferred : SerialNoByte;
}

bool SerialDeviceGone()
{
    return deviceGone;
}

int32_t SerialWrite(SerialHandle handle, const void* data, uint32_t count)
{
    uint32_t written = 0;
    if (DeviceWrite(handle, data, count, ReceiverTimeouts, &written) != PortResult::Done) {
        SerialSay("Error mandado Bytes %lu   \n", static_cast<unsigned long>(written));
        return SerialFailed;
    }
    return SerialTransferred;
}

int32_t SerialWriteText(const char* text)
{
    const size_t length = std::strlen(text);
    if (length == 0) {
        return SerialTransferred;
    }
    return SerialWrite(PortHandle, text, static_cast<uint32_t>(length));
}
