// A test rig for the serial module on Windows: a null-modem cable between two ports, the one the
// module opens and the receiver's end of the line, and a capture of what the code prints on
// standard output.
//
// The cable's ends are named by SENSOR433_TEST_PORT and SENSOR433_TEST_PEER ("com3", "com4").
// Under Wine, scripts/test-windows.sh makes them of two pseudo-terminals that the Linux side joins;
// on Windows, a pair of virtual null-modem ports does the same.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

// True under Wine, whose serial layer lacks two things that a Windows driver does; the tests
// of those skip there and are run on Linux instead.
inline bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A port name from the environment, or nothing when the variable is unset or empty.
inline std::optional<std::string> PortFromEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// Opens a port for the test's own use, as any program would: exclusive, synchronous.
inline HANDLE OpenPort(const std::string& name)
{
    const std::string path = "\\\\.\\" + name;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

inline DCB PortState(HANDLE handle)
{
    DCB state{};
    state.DCBlength = sizeof state;
    EXPECT_TRUE(GetCommState(handle, &state)) << "GetCommState failed: " << GetLastError();
    return state;
}

// Every field of a DCB, for comparisons whose failure shows what differs.
inline std::string Describe(const DCB& s)
{
    std::ostringstream out;
    out << "baud " << s.BaudRate << ", " << int(s.ByteSize) << " bits, parity " << int(s.Parity)
        << ", stop bits " << int(s.StopBits) << ", binary " << s.fBinary << ", parity check "
        << s.fParity << ", CTS out " << s.fOutxCtsFlow << ", DSR out " << s.fOutxDsrFlow << ", DTR "
        << s.fDtrControl << ", DSR sensitive " << s.fDsrSensitivity << ", Xoff continues "
        << s.fTXContinueOnXoff << ", Xon/Xoff out " << s.fOutX << ", in " << s.fInX
        << ", error char on " << s.fErrorChar << ", null strip " << s.fNull << ", RTS "
        << s.fRtsControl << ", abort on error " << s.fAbortOnError << ", Xon lim " << s.XonLim
        << ", Xoff lim " << s.XoffLim << ", Xon " << int(s.XonChar) << ", Xoff " << int(s.XoffChar)
        << ", error char " << int(s.ErrorChar) << ", eof char " << int(s.EofChar) << ", event char "
        << int(s.EvtChar);
    return out.str();
}

// Waits until at least `count` bytes are waiting on `handle`. The cable's relay takes a moment;
// a read that follows then finds them all, as it would on a local line.
inline bool WaitForInput(HANDLE handle, DWORD count, DWORD timeoutMs = 3000)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(handle, &errors, &status)) {
            return false;
        }
        if (status.cbInQue >= count) {
            return true;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(5);
    }
}

// The receiver's end of the cable: 9600 8N1 without flow control, and reads that wait a while.
class PeerPort
{
  public:
    explicit PeerPort(const std::string& name) : handle_(OpenPort(name))
    {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE)
            << "cannot open " << name << ": " << GetLastError();
        DCB state = PortState(handle_);
        state.BaudRate = CBR_9600;
        state.ByteSize = 8;
        state.Parity = NOPARITY;
        state.StopBits = ONESTOPBIT;
        state.fBinary = TRUE;
        state.fParity = FALSE;
        state.fOutxCtsFlow = FALSE;
        state.fOutxDsrFlow = FALSE;
        state.fDsrSensitivity = FALSE;
        state.fOutX = FALSE;
        state.fInX = FALSE;
        state.fNull = FALSE;
        state.fAbortOnError = FALSE;
        state.fDtrControl = DTR_CONTROL_ENABLE;
        state.fRtsControl = RTS_CONTROL_ENABLE;
        EXPECT_TRUE(SetCommState(handle_, &state)) << GetLastError();
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = 100;
        timeouts.ReadTotalTimeoutConstant = 500;
        timeouts.WriteTotalTimeoutConstant = 2000;
        EXPECT_TRUE(SetCommTimeouts(handle_, &timeouts)) << GetLastError();
    }
    ~PeerPort() { CloseHandle(handle_); }
    PeerPort(const PeerPort&) = delete;
    PeerPort& operator=(const PeerPort&) = delete;

    // Sends bytes from the receiver's side.
    void Send(const std::string& bytes) const
    {
        DWORD written = 0;
        ASSERT_TRUE(
            WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }

    // What arrived on the receiver's side: up to `expected` bytes, or what came before the line
    // was quiet for half a second.
    std::string Received(size_t expected) const
    {
        std::string got;
        while (got.size() < expected) {
            char chunk[256];
            DWORD n = 0;
            const size_t left = expected - got.size();
            const DWORD want = static_cast<DWORD>(left < sizeof chunk ? left : sizeof chunk);
            if (!ReadFile(handle_, chunk, want, &n, nullptr) || n == 0) {
                break;
            }
            got.append(chunk, n);
        }
        return got;
    }

  private:
    HANDLE handle_;
};

// The two ends of the cable, when the environment names them.
struct Cable {
    std::string port; // the module's end
    std::string peer; // the receiver's end
};

inline std::optional<Cable> CableFromEnvironment()
{
    const auto port = PortFromEnvironment("SENSOR433_TEST_PORT");
    const auto peer = PortFromEnvironment("SENSOR433_TEST_PEER");
    if (!port || !peer) {
        return std::nullopt;
    }
    return Cable{*port, *peer};
}

constexpr const char* NoCable =
    "no null-modem cable: set SENSOR433_TEST_PORT and SENSOR433_TEST_PEER to its two ports "
    "(scripts/test-windows.sh does under Wine)";

// Runs `action` with standard output sent to a temporary file and returns what it printed. The
// file is read before standard output is flushed again, so a diagnostic left in the buffer is
// missing from the result. The file is binary: the module's own bytes are compared, before a
// console or text-mode file would turn each LF into CR LF.
template <class Action> std::string CaptureStdout(Action&& action)
{
    char folder[MAX_PATH];
    char file[MAX_PATH];
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "out", 0, file) == 0) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    std::fflush(stdout);
    const int sink = _open(file, _O_WRONLY | _O_BINARY | _O_TRUNC);
    const int saved = _dup(_fileno(stdout));
    _dup2(sink, _fileno(stdout));
    std::forward<Action>(action)();

    std::ifstream in(file, std::ios::binary);
    const std::string printed((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    in.close();
    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    _close(sink);
    DeleteFileA(file);
    return printed;
}
