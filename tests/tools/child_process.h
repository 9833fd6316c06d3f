// Runs programs for the black-box tests, with bounded waits everywhere, and cleans up after
// them: a test that fails half-way leaves no process and no files behind.
#pragma once

#include "tests/temp_dir.h"

#include <string>
#include <sys/types.h>
#include <vector>

class Child
{
  public:
    // Starts `argv` with `env` ("NAME=value") added to this process's environment, in a
    // process group of its own. Standard output and standard error come back through pipes.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // Kills whatever is left of the process group: a script's children too.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    int Output() const { return out_; }
    int Errors() const { return err_; }

    // Waits up to `seconds` for the end. Returns the exit status, 128 + the signal for a
    // killed process, or -1 when it was still running (its group is killed then).
    int Wait(double seconds);

  private:
    void KillGroup();

    pid_t pid_ = -1;
    pid_t group_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// The first line from `fd`, without its LF; what came by the deadline if no LF did.
std::string ReadLine(int fd, double seconds);
// Everything from `fd` until end of file, a hang-up or the deadline.
std::string ReadToEnd(int fd, double seconds);

// Whether something, even a dangling link, has the name `path`.
bool PathExists(const std::string& path);
bool WaitForPath(const std::string& path, double seconds);
// The file's text once it ends with a line feed, or "" at the deadline.
std::string WaitForLine(const std::string& path, double seconds);
// Where a symbolic link points, or "" when it is not one.
std::string LinkTarget(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text, bool executable = false);
// Whether a process with this id is alive: zombies are taken for gone.
bool ProcessAlive(pid_t pid);
// Ids of live processes whose command line contains `text`.
std::vector<pid_t> ProcessesMentioning(const std::string& text);
