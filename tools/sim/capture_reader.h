// A capture file for --replay, read a little at a time as it is sent, so that a capture of any
// size plays back in the same small amount of memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Longest line handed out, without its CR LF: a longer one goes out in pieces of this size.
// Receiver lines are a few dozen bytes; a file without line ends still plays back bounded.
constexpr size_t MaxCaptureLine = 4096;
// Most lines in one transmission: a longer run of one line is sent as several.
constexpr size_t MaxCaptureRepeats = 100;

class CaptureReader
{
  public:
    CaptureReader() = default;
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // Opens `path`. Takes only a regular file: a folder has no lines, and a device or a pipe
    // may never end. Anything else is refused without being opened, since opening a device
    // acts on it (a serial port's modem lines, a watchdog). Returns false with a one-line
    // reason in `error`.
    bool Open(const std::string& path, std::string& error);

    // The next transmission: back-to-back repeats of one line, each ended CR LF as the
    // receiver sends them. Lines in the file may end LF or CR LF, and the last one may lack its
    // end. Returns false at the end of the file, and on a read error, which Error() then names.
    bool Next(std::vector<std::string>& lines);
    const std::string& Error() const { return error_; }

  private:
    bool NextLine(std::string& line);
    void Fill();

    int fd_ = -1;
    std::string path_;
    std::string buffer_; // read but not yet handed out, from `start_` on
    size_t start_ = 0;
    bool atEnd_ = false;
    std::string ahead_; // a line read past the end of the last transmission
    bool haveAhead_ = false;
    std::string error_;
};
