// The serial module's platform layer on POSIX systems: a terminal device's file descriptor,
// termios settings, and poll for the time-outs that a descriptor cannot carry.
#include "serial/line_keeper.h"
#include "serial/read_ahead_posix.h"
#include "serial/read_deadline.h"
#include "serial/serial_platform.h"
#include "serial/shared_line_posix.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// Flags that not every system has.
#ifdef CMSPAR
constexpr tcflag_t StickParity = CMSPAR;
#else
constexpr tcflag_t StickParity = 0;
#endif
#ifdef IUCLC
constexpr tcflag_t MapUpperCase = IUCLC;
#else
constexpr tcflag_t MapUpperCase = 0;
#endif

struct Speed {
    uint32_t baud;
    speed_t code;
};

// B0 is left out on purpose: it is not a speed but a request to hang up the line.
constexpr Speed Speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef __linux__
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

bool SpeedCode(uint32_t baud, speed_t* code)
{
    for (const Speed& speed : Speeds) {
        if (speed.baud == baud) {
            *code = speed.code;
            return true;
        }
    }
    return false;
}

// CLOCK_MONOTONIC: a time-out must not stretch or shrink when the wall clock is set.
Nanoseconds Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Nanoseconds>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A poll time-out in whole milliseconds, rounded up so that poll never returns before `left`.
int PollMilliseconds(Nanoseconds left)
{
    const Nanoseconds ms = (left + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool Usable(int fd)
{
    return fd >= 0 && fcntl(fd, F_GETFL) != -1;
}

// Errors with which a terminal reports that its device is gone: EIO after a hang-up (a
// pseudo-terminal whose other side closed), ENXIO or ENODEV after a USB adapter was unplugged.
bool GoneError(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

// The port that DeviceOpen opened, until DeviceClose releases it.
struct OpenPort {
    // Its descriptor never blocks, so it is read before waiting on it, and whatever is waiting is
    // taken in one read() into the read-ahead and handed out from there. The poll step asks for
    // one byte at a time, and a system call costs more than a byte is worth at full speed (on a
    // virtual machine a microsecond or more); taking a burst at once makes that one call per burst
    // instead of three per byte. The read-ahead is dropped with the descriptor.
    int fd = -1;
    ReadAhead ahead;
    // How the line was found, to give it back so.
    FoundLine found;
    // The settings as the device took them after the open, which another program (a modem prober
    // running as root, say) may change behind our back; and as we asked for them, to ask again.
    bool keepKnown = false;
    termios kept{};
    termios asked{};
    // Another program has the line open: the line is its own until it has gone, so nothing is put
    // back, dropped or read. Whether it has gone is asked again from `lookAgainAt` on.
    bool shared = false;
    Nanoseconds lookAgainAt = 0;
};

// Everything this layer knows of the program's port, in one place.
struct PortState {
    OpenPort open;
    // The opens of the open port's node by other programs, from just after the port's own open on.
    LineOpens others;
    // Who held the device when the look last ran, a refused open's holders among them: asked
    // first by the next attempt, and kept past a close for it.
    LastHolders lastLook;
};
PortState port;

// Whether another program has the open port's line open now: one that the watch saw open it and
// not close it yet (root's, which /proc hides from an ordinary user, included), or one that the
// look finds.
bool OthersOnLine(PortState& state)
{
    return state.others.Open() > 0 || LineHeldElsewhere(state.open.fd, &state.lastLook);
}

// Whether the terminal of `fd` has hung up or gone, asked without reading from it.
bool HungUp(int fd)
{
    pollfd watch = {fd, 0, 0};
    return poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

enum class Wait { Ready, TimedOut, HungUp, Invalid };

// `*hungUp`, when given, tells whether poll reported a hang-up or an error along with Ready.
Wait WaitFor(int fd, short events, Nanoseconds deadline, bool* hungUp = nullptr)
{
    for (;;) {
        const Nanoseconds left = deadline - Now();
        if (left <= 0) {
            return Wait::TimedOut;
        }
        pollfd watch = {fd, events, 0};
        const int ready = poll(&watch, 1, PollMilliseconds(left));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Wait::Invalid;
        }
        if (ready == 0) {
            continue;
        }
        if (watch.revents & POLLNVAL) {
            return Wait::Invalid;
        }
        // Bytes that came before a hang-up are still delivered; the read after them sees the end.
        if (watch.revents & events) {
            if (hungUp != nullptr) {
                *hungUp = (watch.revents & (POLLHUP | POLLERR)) != 0;
            }
            return Wait::Ready;
        }
        return Wait::HungUp;
    }
}

// Clears what makes a terminal cook its input or echo it: canonical lines, echo, signal
// characters, the mapping of CR and NL, parity marks, output processing, and makes read() return
// at once. The speed and the frame are DeviceSetLine's to set; flow control stays as it is.
void MakeRaw(termios* settings)
{
    // PARMRK cleared matters even without parity: with it, every 0xFF byte would arrive doubled.
    settings->c_iflag &= ~(INPCK | IGNPAR | PARMRK | ISTRIP | IGNBRK | BRKINT | INLCR | IGNCR |
                           ICRNL | MapUpperCase);
    settings->c_oflag &= ~(OPOST | ONLCR | OCRNL | ONOCR | ONLRET);
    settings->c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
    // The time-outs are applied with poll, so read() itself must never wait.
    settings->c_cc[VMIN] = 0;
    settings->c_cc[VTIME] = 0;
}

// Turns echo off on the line of `fd` while the look for holders runs, and nothing else: a holder
// blocked in read() must not be woken by new VMIN/VTIME, nor its unread canonical input be
// reshaped by a switch of ICANON. Until the port is known to be ours the line discipline may
// cook what arrives; the flush after the port's own settings drops it.
class EchoOff
{
  public:
    explicit EchoOff(int fd) : fd_(fd)
    {
        termios now{};
        if (tcgetattr(fd, &now) != 0) {
            return;
        }
        cleared_ = now.c_lflag & EchoFlags;
        if (cleared_ != 0) {
            now.c_lflag &= ~cleared_;
            (void)tcsetattr(fd, TCSANOW, &now);
        }
    }

    // Puts back only the echo that was cleared, onto the settings as they are now, so that
    // whatever a holder changed meanwhile stands.
    void PutBack() const
    {
        termios now{};
        if (cleared_ == 0 || tcgetattr(fd_, &now) != 0) {
            return;
        }
        now.c_lflag |= cleared_;
        (void)tcsetattr(fd_, TCSANOW, &now);
    }

  private:
    int fd_;
    tcflag_t cleared_ = 0;
};

bool SameLine(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Writes `settings` and drops what arrived before them, so that the first line taken is the
// receiver's own. A partial line dropped here is harmless: the sensor repeats every frame. (Not
// TCSAFLUSH: it would wait for the output to drain, which flow control can hold up for ever.)
bool SetAndFlush(int fd, const termios& settings)
{
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        return false;
    }
    (void)tcflush(fd, TCIFLUSH);
    return true;
}

// The open port's own settings written again. What arrived since came under another program's
// settings: the speed or the translations may have garbled it, so it goes with the read-ahead.
void PutOwnLineBack(OpenPort& open)
{
    (void)SetAndFlush(open.fd, open.asked);
    open.ahead.Clear();
}

// Once a poll: the open port's line as another program may have left it (see DeviceKeepSettings).
LineKept KeepLine(PortState& state, uint32_t lookAgainMs)
{
    OpenPort& open = state.open;
    if (open.fd < 0 || !open.keepKnown) {
        return LineKept::Unchanged;
    }
    if (open.shared) {
        // A device that went away is for the next read to find, which standing back would skip.
        if (HungUp(open.fd)) {
            open.shared = false;
            return LineKept::Unchanged;
        }
        if (Now() < open.lookAgainAt) {
            return LineKept::StillShared;
        }
        if (OthersOnLine(state)) {
            open.lookAgainAt = Now() + Milliseconds(lookAgainMs);
            return LineKept::StillShared;
        }
        open.shared = false;
        PutOwnLineBack(open);
        return LineKept::TakenBack;
    }
    termios now{};
    if (tcgetattr(open.fd, &now) != 0 || SameLine(now, open.kept)) {
        return LineKept::Unchanged;
    }
    // Another program changed the line. If it is still on it, putting ours back would start a
    // tug of war that loses both programs' bytes, and reading would take its bytes: stand back.
    if (OthersOnLine(state)) {
        open.shared = true;
        open.lookAgainAt = Now() + Milliseconds(lookAgainMs);
        open.ahead.Clear();
        return LineKept::Shared;
    }
    PutOwnLineBack(open);
    return LineKept::PutRight;
}

PortResult WaitResult(Wait wait)
{
    switch (wait) {
    case Wait::Ready:
    case Wait::TimedOut:
        return PortResult::Done;
    case Wait::HungUp:
        return PortResult::Gone;
    case Wait::Invalid:
        break;
    }
    return PortResult::Failed;
}

// The open port's read: what is waiting is taken at once, and poll waits only when nothing is.
PortResult ReadOpenPort(OpenPort& open, unsigned char* bytes, uint32_t count,
                        const PortTimeouts& timeouts, uint32_t* stored)
{
    // Every byte read from a line that another program has open would be a byte it never gets.
    if (open.shared) {
        return PortResult::Done;
    }
    const Nanoseconds total = ReadTotalDeadline(Now(), count, timeouts);
    Nanoseconds deadline = total;
    // Set by a poll that reported input: the read() after it is the first since, and whether that
    // poll also reported a hang-up.
    bool polled = false;
    bool hungUp = false;
    while (*stored < count) {
        const uint32_t taken = open.ahead.Take(bytes + *stored, count - *stored);
        if (taken > 0) {
            *stored += taken;
            deadline = ReadDeadlineAfterByte(Now(), total, timeouts);
            continue;
        }
        if (!polled && Now() >= deadline) {
            return PortResult::Done;
        }
        const bool afterPoll = polled;
        polled = false;
        switch (open.ahead.FillFrom(open.fd, ReadAhead::Capacity)) {
        case ReadAhead::Fill::Got:
        case ReadAhead::Fill::Interrupted:
            continue;
        case ReadAhead::Fill::Ended:
            // With VMIN and VTIME zero a terminal reads nothing, rather than EAGAIN, both when it
            // is quiet and when it was hung up; only poll tells them apart. Nothing after poll
            // said there was input is the end of file of a hung-up line only when poll also said
            // so: otherwise another reader of the device took the bytes in between, and the line
            // is merely quiet again.
            if (afterPoll && hungUp) {
                return PortResult::Gone;
            }
            break;
        case ReadAhead::Fill::WouldBlock:
            break;
        case ReadAhead::Fill::Error:
            return GoneError(errno) ? PortResult::Gone : PortResult::Failed;
        }
        const Wait wait = WaitFor(open.fd, POLLIN, deadline, &hungUp);
        if (wait != Wait::Ready) {
            return WaitResult(wait);
        }
        polled = true;
    }
    return PortResult::Done;
}

} // namespace

bool DeviceOpen(const char* path, SerialHandle* handle)
{
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Lock first, then look: a program that opens the device while the look runs is then either
    // kept off (by the lock if it asks for one, by TIOCEXCL unless it runs as root) or holds it
    // already when the look gets to it. Neither tells of a program that opened the device before
    // us without them, which only the look finds. TIOCEXCL means nothing to a device that is not
    // a terminal, so its failure is ignored.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    // Watched from before the look, so that a program that opens the device meanwhile and that
    // the look cannot see (another user's) is still counted.
    port.others.Watch(fd);
    int exclusiveBefore = 0;
    const bool knownBefore = ioctl(fd, TIOCGEXCL, &exclusiveBefore) == 0;
    (void)ioctl(fd, TIOCEXCL);
    FoundLine found;
    found.known = tcgetattr(fd, &found.settings) == 0;
    found.exclusive = knownBefore && exclusiveBefore;
    // Echo off before the look, which takes tens of milliseconds on a busy desktop: until then
    // the line would send the receiver's bytes back to it.
    const EchoOff echo(fd);
    if (LineHeldElsewhere(fd, &port.lastLook) || port.others.Open() > 0) {
        echo.PutBack();
        // A holder running as root may have asked for exclusive use itself; that stays.
        if (!found.exclusive) {
            (void)ioctl(fd, TIOCNXCL);
        }
        port.others.Stop();
        flock(fd, LOCK_UN);
        close(fd);
        return false;
    }
    *handle = fd;
    port.open = OpenPort{};
    port.open.fd = fd;
    port.open.found = found;
    // Without a keeper (a program copied away from it, say) the port works all the same; only an
    // end past the program's own close then leaves the line as the program had it.
    static const std::string keeper = LineKeeperProgram(SENSOR433_KEEPER_FROM_PROGRAM);
    (void)StartLineKeeper(keeper, fd, found);
    return true;
}

PortResult DeviceGetSettings(SerialHandle handle, PortSettings* settings)
{
    if (tcgetattr(handle, settings) == 0) {
        return PortResult::Done;
    }
    return GoneError(errno) ? PortResult::Gone : PortResult::Failed;
}

bool DeviceSetLine(PortSettings* settings, uint32_t baud)
{
    speed_t code = 0;
    if (!SpeedCode(baud, &code) || cfsetispeed(settings, code) != 0 ||
        cfsetospeed(settings, code) != 0) {
        return false;
    }
    settings->c_cflag &= ~(CSIZE | PARENB | PARODD | StickParity | CSTOPB);
    settings->c_cflag |= CS8 | CLOCAL | CREAD;
    // Raw binary transfer, as a Windows port always is. Not cfmakeraw: it would also clear
    // IXON/IXOFF, and flow control must stay as the device had it.
    MakeRaw(settings);
    return true;
}

bool DeviceSetSettings(const PortSettings& settings)
{
    OpenPort& open = port.open;
    if (!SetAndFlush(open.fd, settings)) {
        return false;
    }
    open.asked = settings;
    open.keepKnown = tcgetattr(open.fd, &open.kept) == 0;
    return true;
}

LineKept DeviceKeepSettings(uint32_t lookAgainMs)
{
    return KeepLine(port, lookAgainMs);
}

void DeviceDropInput()
{
    OpenPort& open = port.open;
    open.ahead.Clear();
    // The input of a line that another program has open is that program's.
    if (open.fd >= 0 && !open.shared) {
        (void)tcflush(open.fd, TCIFLUSH);
    }
}

bool DeviceSetTimeouts(SerialHandle handle, const PortTimeouts&)
{
    return Usable(handle);
}

HandleReader OtherHandleReader = nullptr;

PortResult DeviceRead(SerialHandle handle, void* buffer, uint32_t count,
                      const PortTimeouts& timeouts, uint32_t* stored)
{
    *stored = 0;
    if (handle >= 0 && handle == port.open.fd) {
        return ReadOpenPort(port.open, static_cast<unsigned char*>(buffer), count, timeouts,
                            stored);
    }
    return OtherHandleReader != nullptr ? OtherHandleReader(handle, buffer, count, timeouts, stored)
                                        : PortResult::Failed;
}

PortResult DeviceWrite(SerialHandle handle, const void* data, uint32_t count,
                       const PortTimeouts& timeouts, uint32_t* written)
{
    *written = 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const Nanoseconds deadline =
        Now() + Milliseconds(static_cast<uint64_t>(timeouts.writeTotalMultiplier) * count +
                             timeouts.writeTotalConstant);
    while (*written < count) {
        const ssize_t put = write(handle, bytes + *written, count - *written);
        if (put > 0) {
            *written += static_cast<uint32_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return GoneError(errno) ? PortResult::Gone : PortResult::Failed;
        }
        // The output queue is full: wait for room.
        switch (WaitFor(handle, POLLOUT, deadline)) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
        case Wait::Invalid:
            return PortResult::Failed;
        case Wait::HungUp:
            return PortResult::Gone;
        }
    }
    return PortResult::Done;
}

void DeviceClose()
{
    const int fd = port.open.fd;
    if (fd < 0) {
        return;
    }
    // The keeper goes first: from here on the program lets go of the line itself.
    StopLineKeeper();
    const FoundLine found = port.open.found;
    port.open = OpenPort{};
    // Only the program's own hold goes: a line that another program has open stays as that
    // program has it.
    (void)GiveBackIfAlone(fd, found, port.others.Open(), &port.lastLook);
    port.others.Stop();
    flock(fd, LOCK_UN);
    close(fd);
}
