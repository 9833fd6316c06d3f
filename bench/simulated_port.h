// The receiver simulator as a child process, reachable as port "com1" through a private
// configuration folder, and opened with the serial module exactly as the window opens a port.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class SimulatedPort
{
  public:
    // Starts `simulator` with `arguments` plus its --link, waits for the link, points
    // XDG_CONFIG_HOME at the folder and opens "com1" with SerialOpen. Check Error() after.
    SimulatedPort(const std::string& simulator, const std::vector<std::string>& arguments);
    // Closes the port, stops the simulator if it still runs, and removes the folder.
    ~SimulatedPort();
    SimulatedPort(const SimulatedPort&) = delete;
    SimulatedPort& operator=(const SimulatedPort&) = delete;

    // Empty once the port is open.
    const std::string& Error() const { return error_; }
    // Waits up to `seconds` for the simulator to end by itself; its exit status, or -1.
    int WaitForExit(double seconds);

  private:
    std::string folder_;
    pid_t simulator_ = -1;
    std::string error_;
};
