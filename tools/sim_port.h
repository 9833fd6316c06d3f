// The simulated receiver's serial port: a pseudo-terminal whose device side a reader opens,
// written at the pace of a 9600 baud line.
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

    // Opens the pair and makes the device side raw 9600 8N1.
    bool Open(std::string& error);
    const std::string& DevicePath() const { return devicePath_; }

    // Writes the bytes, paced unless `paced` is false. Never waits for ever on a reader that
    // does not read: what it leaves unread is dropped, as a real line would lose it. Returns
    // false when told to stop.
    bool Send(const std::string& bytes, bool paced);
    // Sleeps, taking in whatever the reader writes to the receiver. False when told to stop.
    bool Wait(double seconds);
    // Drops bytes still unread from a transmission long past: with nobody listening, a real
    // receiver's lines are lost, not saved up for whoever opens the port next.
    void DropStale();
    // After the last line: waits until the reader has taken everything, at most `seconds`.
    void Linger(double seconds);

  private:
    bool SleepUntil(const timespec& deadline);
    bool WaitWritable(int milliseconds);
    void DiscardInput();
    size_t Unread() const;

    const volatile std::sig_atomic_t& stop_;
    int controller_ = -1; // the side the receiver writes to
    int device_ = -1;     // held open so the pair never hangs up while readers come and go
    std::string devicePath_;
    timespec nextByte_{}; // when the line is free for the next byte
    timespec lastWrite_{};
};

// Makes `link` a symbolic link to `target`, creating missing parent folders. Replaces a
// symbolic link already there but nothing else.
bool MakeLink(const std::string& link, const std::string& target, std::string& error);
// Removes `link` if it still points at `target`: another simulator may have taken it over.
void RemoveLink(const std::string& link, const std::string& target);
