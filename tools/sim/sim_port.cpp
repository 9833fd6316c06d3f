// The simulated receiver's pseudo-terminal: made, linked, and written at the pace of a 9600
// baud line.
#include "tools/sim/sim_port.h"
#include "reception/receiver_format.h"
#include "tools/system_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr long long NanosPerSecond = 1000000000LL;
constexpr long long NanosPerMilli = 1000000LL;
constexpr long long ByteNanos = NanosPerSecond / WireBytesPerSecond;
// The pseudo-terminal is set to the receiver's speed by its code.
static_assert(LineBaud == 9600, "B9600 below is the receiver's line speed");
// Bytes written per wake-up when pacing: small enough that a reader sees a steady trickle,
// large enough not to wake up for every byte.
constexpr size_t ChunkBytes = 16;
// A reader that has not taken a byte for this long is not reading.
constexpr long long StallNanos = NanosPerSecond;
// How often an unpaced sender looks for a reader while none has the device open.
constexpr long long ReaderPollNanos = 20 * NanosPerMilli;

timespec Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec Plus(timespec time, long long nanos)
{
    const long long total = time.tv_nsec + nanos;
    time.tv_sec += static_cast<time_t>(total / NanosPerSecond);
    time.tv_nsec = static_cast<long>(total % NanosPerSecond);
    if (time.tv_nsec < 0) {
        time.tv_nsec += NanosPerSecond;
        --time.tv_sec;
    }
    return time;
}

// Nanoseconds from `from` to `to`; negative when `to` comes first.
long long Between(const timespec& from, const timespec& to)
{
    return (static_cast<long long>(to.tv_sec) - from.tv_sec) * NanosPerSecond +
           (to.tv_nsec - from.tv_nsec);
}

std::string Reason(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

SimPort::SimPort(const volatile std::sig_atomic_t& stop) : stop_(stop) {}

SimPort::~SimPort()
{
    if (controller_ >= 0)
        close(controller_);
}

bool SimPort::Open(std::string& error)
{
    int device = -1;
    if (openpty(&controller_, &device, nullptr, nullptr, nullptr) != 0) {
        error = Reason("cannot open a pseudo-terminal");
        return false;
    }
    fcntl(controller_, F_SETFD, FD_CLOEXEC);

    char path[256];
    const bool named = ttyname_r(device, path, sizeof path) == 0;
    // The controller side alone keeps the pair, and the device side's settings, alive.
    close(device);
    if (!named) {
        error = "cannot name the pseudo-terminal's device";
        return false;
    }
    devicePath_ = path;

    // Raw, or the device side's line discipline would turn the receiver's CR into LF. The
    // controller side reaches the device side's settings.
    termios settings{};
    if (tcgetattr(controller_, &settings) != 0) {
        error = Reason("cannot read the device settings");
        return false;
    }
    cfmakeraw(&settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(controller_, TCSANOW, &settings) != 0) {
        error = Reason("cannot set the device to 9600 8N1");
        return false;
    }

    const int flags = fcntl(controller_, F_GETFL);
    if (flags < 0 || fcntl(controller_, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = Reason("cannot make the pseudo-terminal non-blocking");
        return false;
    }
    nextByte_ = lastWrite_ = Now();
    return true;
}

bool SimPort::Send(const std::string& bytes, bool paced)
{
    // After a pause the line has been idle: start now instead of catching up in a burst.
    if (Between(nextByte_, Now()) > 20 * NanosPerMilli)
        nextByte_ = Now();

    bool stalled = false;
    timespec stalledSince{};
    size_t done = 0;
    while (done < bytes.size()) {
        if (stop_)
            return false;
        size_t chunk = bytes.size() - done;
        if (paced) {
            if (!SleepUntil(nextByte_))
                return false;
            chunk = std::min(chunk, ChunkBytes);
        }
        if (!ReaderPresent()) {
            if (paced) {
                // Out on the line all the same, and lost: nobody listens.
                done += chunk;
                nextByte_ = Plus(nextByte_, static_cast<long long>(chunk) * ByteNanos);
            } else if (!SleepUntil(Plus(Now(), ReaderPollNanos))) {
                return false;
            }
            continue;
        }

        const ssize_t written = write(controller_, bytes.data() + done, chunk);
        if (written > 0) {
            done += static_cast<size_t>(written);
            stalled = false;
            lastWrite_ = Now();
            nextByte_ = Plus(nextByte_, written * ByteNanos);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const timespec now = Now();
            if (!stalled) {
                stalled = true;
                stalledSince = now;
            } else if (Between(stalledSince, now) > StallNanos) {
                // The reader's side is full and nobody empties it: a real line would lose
                // these bytes.
                return true;
            }
            if (!WaitWritable(100))
                return false;
            nextByte_ = Now();
            continue;
        }
        // Any other failure (the pair in an odd state for a moment): lose these bytes, keep
        // going, and don't spin.
        return Wait(0.1);
    }
    return true;
}

bool SimPort::Wait(double seconds)
{
    return SleepUntil(Plus(Now(), static_cast<long long>(seconds * NanosPerSecond)));
}

void SimPort::Linger(double seconds)
{
    // Not tcdrain: it has no time limit, and the controller side cannot see how much of its
    // output the reader has taken. A reader that has what it wanted closes the device.
    const timespec deadline = Plus(Now(), static_cast<long long>(seconds * NanosPerSecond));
    while (!stop_ && ReaderPresent()) {
        const timespec now = Now();
        if (Between(now, deadline) <= 0)
            return;
        const timespec wake = Plus(now, ReaderPollNanos);
        SleepUntil(Between(wake, deadline) < 0 ? deadline : wake);
    }
}

bool SimPort::SleepUntil(const timespec& deadline)
{
    // Short slices, so that a stop request is noticed soon even if its signal arrived just
    // before a sleep began.
    while (!stop_) {
        DiscardInput();
        const timespec now = Now();
        if (Between(now, deadline) <= 0)
            return true;
        const timespec slice = Plus(now, 100 * NanosPerMilli);
        const timespec wake = Between(slice, deadline) < 0 ? deadline : slice;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    }
    return false;
}

bool SimPort::WaitWritable(int milliseconds)
{
    DiscardInput();
    pollfd watch{controller_, POLLOUT, 0};
    poll(&watch, 1, milliseconds);
    return !stop_;
}

void SimPort::DiscardInput()
{
    // The receiver ignores what is sent to it; reading it keeps the reader's writes (and any
    // echo it switched on) from filling the pair up.
    char scrap[256];
    while (read(controller_, scrap, sizeof scrap) > 0) {
    }
}

bool SimPort::ReaderPresent() const
{
    // The controller side reports a hang-up exactly while no descriptor of the device is open.
    pollfd watch{controller_, 0, 0};
    return poll(&watch, 1, 0) >= 0 && (watch.revents & POLLHUP) == 0;
}

bool MakeLink(const std::string& link, const std::string& target, std::string& error)
{
    for (size_t slash = link.find('/', 1); slash != std::string::npos;
         slash = link.find('/', slash + 1)) {
        const std::string folder = link.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            error = Reason(("cannot create " + folder).c_str());
            return false;
        }
    }

    const int why = ReplaceLink(link, target);
    if (why == EEXIST) {
        error = "will not replace " + link + ": it is not a symbolic link";
        return false;
    }
    if (why != 0) {
        error = "cannot create " + link + ": " + std::strerror(why);
        return false;
    }
    return true;
}

void RemoveLink(const std::string& link, const std::string& target)
{
    if (LinkText(link) == target)
        unlink(link.c_str());
}
