// The simulated receiver's serial port: a pseudo-terminal whose device side a reader opens,
// written at the pace of a 9600 baud line. Like a real receiver's port, the device side is held
// by nobody but its reader: a reader that refuses a port that another program holds must be able
// to open it.
#pragma once

#include <csignal>
#include <ctime>
#include <string>

class SimPort
{
  public:
    // `stop` is set from a signal handler; every wait gives up soon after it turns non-zero.
    explicit SimPort(const volatile std::sig_atomic_t& stop);
    ~SimPort();
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    // Opens the pair, makes the device side raw 9600 8N1 and lets go of it.
    bool Open(std::string& error);
    const std::string& DevicePath() const { return devicePath_; }

    // Writes the bytes, paced unless `paced` is false. Paced bytes sent while no reader has the
    // device open are lost, as a real receiver's are; unpaced ones wait for a reader. Never waits
    // for ever on a reader that does not read: what it leaves unread is dropped, as a real line
    // would lose it. Returns false when told to stop.
    bool Send(const std::string& bytes, bool paced);
    // Sleeps, taking in whatever the reader writes to the receiver. False when told to stop.
    bool Wait(double seconds);
    // After the last line: keeps the line up while a reader has the device open, so that it can
    // take what is still on its way, at most `seconds`. Hanging up drops unread bytes.
    void Linger(double seconds);

  private:
    bool SleepUntil(const timespec& deadline);
    bool WaitWritable(int milliseconds);
    void DiscardInput();
    bool ReaderPresent() const;

    const volatile std::sig_atomic_t& stop_;
    int controller_ = -1; // the side the receiver writes to
    std::string devicePath_;
    timespec nextByte_{}; // when the line is free for the next byte
    timespec lastWrite_{};
};

// Makes `link` a symbolic link to `target`, creating missing parent folders. Replaces a
// symbolic link already there but nothing else.
bool MakeLink(const std::string& link, const std::string& target, std::string& error);
// Removes `link` if it still points at `target`: another simulator may have taken it over.
void RemoveLink(const std::string& link, const std::string& target);
