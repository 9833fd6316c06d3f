// The port under test and the receiver at the other end of its line, one interface on every
// platform, so that the cases that hold on all of them are written once (port_cases_test.cpp):
// on Linux a pseudo-terminal reached as "com3" through a temporary alias folder (pty_rig.h), on
// Windows a null-modem cable between two ports (cable_rig.h), and in the device lab, built with
// SENSOR433_DEVICE_LINE, a real serial device reached as "com1" (device_rig.h).
//
//   Missing()          "" when the rig is ready; else why not, and the test skips saying so
//   Port()             the port list entry that names the port under test
//   Send(bytes, at)    the receiver sends; returns once the bytes wait at the handle `at`
//   Received(n)        what reached the receiver: n bytes, or what came before it went quiet
//   HandleOpen(h)      whether the handle `h` is still open in this process
//   HeldOnce(earlier)  the port is held through the module's handle alone: `earlier`, a handle
//                      it held before, is closed (or its value reused by the module itself)
//   Released()         nobody holds the port: another program could open it now
//   Speed()            the line speed in baud that the module set on the port
//   QuietReadLimit     how long a read of a quiet line may take, the machine's delays included
//
// Decoys: what lies where a careless open of a name that is no port might find something, for
// as long as it lives; Decoys::Names() the names, each of its own kind, that must open nothing.
#pragma once

#include "serial/serial.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// A name that leads to no usable device, and what kind of name it is.
struct Unopenable {
    const char* what;
    const char* name;
};

// Test listings name a case by its kind rather than by its bytes.
inline void PrintTo(const Unopenable& c, std::ostream* os)
{
    *os << c.what;
}

#ifdef _WIN32

#include "tests/serial/cable_rig.h"

#include <filesystem>
#include <fstream>
#include <optional>

class LineRig
{
  public:
    LineRig() : cable(CableFromEnvironment())
    {
        if (cable) {
            peer.emplace(cable->peer);
        }
    }

    std::string Missing() const { return cable ? std::string() : NoCable; }
    const std::string& Port() const { return cable->port; }

    // The cable's relay takes a moment; a read that follows then finds them all.
    void Send(const std::string& bytes, SerialHandle at) const
    {
        peer->Send(bytes);
        ASSERT_TRUE(WaitForInput(at, static_cast<DWORD>(bytes.size())))
            << "the bytes did not come through the cable";
    }
    std::string Received(size_t expected) const { return peer->Received(expected); }

    static bool HandleOpen(SerialHandle handle)
    {
        DWORD flags = 0;
        return GetHandleInformation(handle, &flags) != FALSE;
    }
    // A handle value is reused only once it is free, so the same value again shows the release.
    static bool HeldOnce(SerialHandle earlier)
    {
        return PortHandle == earlier || !HandleOpen(earlier);
    }
    bool Released() const
    {
        const HANDLE again = OpenPort(cable->port);
        if (again == INVALID_HANDLE_VALUE) {
            return false;
        }
        CloseHandle(again);
        return true;
    }

    // The line speed that the module set, in baud.
    static uint32_t Speed() { return PortState(PortHandle).BaudRate; }

    // The cable's relay under Wine adds its own delays.
    static constexpr std::chrono::milliseconds QuietReadLimit{500};

    std::optional<Cable> cable;
    std::optional<PeerPort> peer;
};

// Files named like the entries: one in the working folder, which is changed to a fresh one, and
// one beside that folder. The working folder is set back at the end.
class Decoys
{
  public:
    Decoys()
        : root_(std::filesystem::temp_directory_path() /
                ("sensor433-names-" + std::to_string(GetCurrentProcessId()))),
          previous_(std::filesystem::current_path())
    {
        std::filesystem::create_directories(root_ / "work");
        std::ofstream(root_ / "x") << "x";
        std::ofstream(root_ / "work" / "Select Serial") << "x";
        std::filesystem::current_path(root_ / "work");
    }
    ~Decoys()
    {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    Decoys(const Decoys&) = delete;
    Decoys& operator=(const Decoys&) = delete;

    static std::vector<Unopenable> Names()
    {
        return {{"UpperCase", "COM1"},
                {"Zero", "com0"},
                {"FileBesideTheFolder", "..\\x"},
                {"FileOnADrive", R"(c:\windows\win.ini)"},
                {"DevicePath", R"(\\.\COM1)"},
                {"PortWithoutADevice", "com42"}};
    }

  private:
    std::filesystem::path root_;
    std::filesystem::path previous_;
};

#elif defined(SENSOR433_DEVICE_LINE)

#include "tests/serial/device_rig.h"

#include <termios.h>

class LineRig
{
  public:
    LineRig()
    {
        if (!Missing().empty()) {
            return;
        }
        home.Link(Port(), line.device);
        node = NodeOf(line.device);
        peer.emplace(line.peer);
        peer->Drain();
        DrainDevice(line.device);
    }

    std::string Missing() const { return line.Missing(); }
    static const std::string& Port()
    {
        static const std::string name = "com1";
        return name;
    }

    void Send(const std::string& bytes, SerialHandle at) const
    {
        peer->Send(bytes);
        ASSERT_TRUE(WaitForInput(at, bytes.size()))
            << "the bytes did not reach " << line.device;
    }
    std::string Received(size_t expected) const { return peer->Received(expected); }

    static bool HandleOpen(SerialHandle handle) { return fcntl(handle, F_GETFD) != -1; }
    bool HeldOnce(SerialHandle) const { return OpenCount(node) == 1; }
    bool Released() const { return !Held(node); }

    // The line speed that the module set, as the driver took it, in baud.
    static uint32_t Speed()
    {
        termios settings{};
        return tcgetattr(PortHandle, &settings) == 0 ? BaudOf(settings) : 0;
    }

    // An emulated machine's own delays come on top of the module's wait.
    static constexpr std::chrono::milliseconds QuietReadLimit{1000};

    DeviceLine line;
    ConfigHome home;
    std::string node;
    std::optional<Peer> peer;
};

#else

#include "tests/serial/pty_rig.h"

#include <fcntl.h>
#include <filesystem>
#include <termios.h>

class LineRig : public PortRig
{
  public:
    LineRig() : PortRig(Port()) {}

    static std::string Missing() { return std::string(); }
    static const std::string& Port()
    {
        static const std::string name = "com3";
        return name;
    }

    // Written straight into the line: the bytes wait at the port once the write returns.
    void Send(const std::string& bytes, SerialHandle = NoSerialHandle) const { pty.Send(bytes); }
    std::string Received(size_t expected) const { return pty.Received(expected); }

    static bool HandleOpen(SerialHandle handle) { return fcntl(handle, F_GETFD) != -1; }
    bool HeldOnce(SerialHandle) const { return OpenCount() == 1; }
    bool Released() const { return !Held(pty.Path()); }

    // How many of this process's descriptors refer to the port's device.
    int OpenCount() const { return ::OpenCount(pty.Path()); }

    // The line speed that the module set, in baud.
    uint32_t Speed() const { return BaudOf(pty.Settings()); }

    static constexpr std::chrono::milliseconds QuietReadLimit{200};
};

#endif

#ifndef _WIN32

// The port com3 and, beside it, an alias that dangles and one that leads to a folder.
class Decoys
{
  public:
    Decoys()
    {
        rig_.home.Link("com5", rig_.home.Root() + "/unplugged");
        rig_.home.Link("com6", rig_.home.Root());
    }

    static std::vector<Unopenable> Names()
    {
        return {{"Invalid", "COM3"}, {"DanglingAlias", "com5"}, {"Directory", "com6"}};
    }

  private:
    PortRig rig_{"com3"};
};

#endif
