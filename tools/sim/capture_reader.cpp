// Reading a --replay capture a little at a time, never opening a device such as a serial port
// or a watchdog.
#include "tools/sim/capture_reader.h"
#include "reception/receiver_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Bytes asked for per read.
constexpr size_t ReadBytes = 64 * 1024;

} // namespace

CaptureReader::~CaptureReader()
{
    if (fd_ >= 0)
        close(fd_);
}

bool CaptureReader::Open(const std::string& path, std::string& error)
{
    // Checked before it is opened: opening a serial port toggles its modem lines, which resets
    // many boards, and opening a watchdog arms it. An O_PATH descriptor opens nothing (nor does it
    // wait for a FIFO's writer), and pins down which file was checked.
    const int named = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (named < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {
    };
    if (fstat(named, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot replay " + path + ": " +
                (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
        close(named);
        return false;
    }
    // The very file checked, whatever has become of its name since.
    const std::string same = "/proc/self/fd/" + std::to_string(named);
    const int fd = open(same.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    const int why = errno;
    close(named);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(why);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

void CaptureReader::Fill()
{
    // Drop what was handed out before reading more, so the buffer never holds more than one
    // line and one read.
    buffer_.erase(0, start_);
    start_ = 0;
    const size_t had = buffer_.size();
    buffer_.resize(had + ReadBytes);
    ssize_t got = 0;
    do {
        got = read(fd_, &buffer_[had], ReadBytes);
    } while (got < 0 && errno == EINTR);
    buffer_.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) {
        error_ = "cannot read " + path_ + ": " + std::strerror(errno);
        atEnd_ = true;
    }
    if (got == 0)
        atEnd_ = true;
}

bool CaptureReader::NextLine(std::string& line)
{
    if (fd_ < 0)
        return false;
    size_t text = 0;  // the line's bytes, without its line end
    size_t after = 0; // where the next line starts
    for (;;) {
        const size_t end = buffer_.find('\n', start_);
        if (end != std::string::npos) {
            text = end - start_;
            after = end + 1;
            break;
        }
        const size_t available = buffer_.size() - start_;
        // More than the longest line and its CR LF: no need to read further.
        if (available >= MaxCaptureLine + 2) {
            text = available;
            break;
        }
        if (!atEnd_) {
            Fill();
            continue;
        }
        if (!error_.empty() || available == 0)
            return false;
        // The last line, without its line end.
        text = available;
        after = buffer_.size();
        break;
    }
    if (text > 0 && buffer_[start_ + text - 1] == '\r')
        --text;
    if (text > MaxCaptureLine) {
        text = MaxCaptureLine;
        after = start_ + MaxCaptureLine;
    }
    line.assign(buffer_, start_, text);
    line += LineEnd;
    start_ = after;
    return true;
}

bool CaptureReader::Next(std::vector<std::string>& lines)
{
    lines.clear();
    if (haveAhead_) {
        lines.push_back(std::move(ahead_));
        haveAhead_ = false;
    } else {
        std::string first;
        if (!NextLine(first))
            return false;
        lines.push_back(std::move(first));
    }
    while (lines.size() < MaxCaptureRepeats && NextLine(ahead_)) {
        if (ahead_ != lines.front()) {
            haveAhead_ = true;
            break;
        }
        lines.push_back(ahead_);
    }
    // A read error ends the replay; what was read before it still goes out.
    return true;
}
