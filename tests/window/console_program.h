// Another program run as a person runs it: in a console of its own (a pseudo-terminal, as a
// terminal window gives it), which is what a full-screen serial program such as minicom needs.
#pragma once

#include "tests/child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class ConsoleProgram
{
  public:
    explicit ConsoleProgram(const std::vector<std::string>& argv)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        pid_ = forkpty(&console_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            // Nothing of the test's own reaches the program.
            close_range(3, ~0U, 0);
            setenv("TERM", "vt100", 1);
            std::vector<char*> args;
            for (const std::string& word : argv)
                args.push_back(const_cast<char*>(word.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        EXPECT_GT(pid_, 0) << "cannot start " << argv[0];
    }
    ~ConsoleProgram()
    {
        Stop();
        if (console_ >= 0)
            close(console_);
    }
    ConsoleProgram(const ConsoleProgram&) = delete;
    ConsoleProgram& operator=(const ConsoleProgram&) = delete;

    // Waits, reading what the program shows, until it has `path` open (by its resolved name).
    bool WaitUntilItHolds(const std::string& path, int timeoutMs = 10000)
    {
        const std::string target = std::filesystem::canonical(path).string();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
            for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
                if (std::filesystem::read_symlink(entry.path(), error) == target)
                    return true;
            }
            Drain(20);
        }
        return false;
    }

    // Ends the program as a signal would, and waits for it.
    void Stop()
    {
        if (pid_ <= 0)
            return;
        StopChild(pid_, SIGTERM, 5, [this] { Drain(20); });
        pid_ = -1;
    }

  private:
    // Takes in what the program writes to its console, so that it never waits for room there.
    void Drain(int waitMs) const
    {
        pollfd watch{console_, POLLIN, 0};
        if (poll(&watch, 1, waitMs) > 0) {
            char screen[4096];
            (void)!read(console_, screen, sizeof screen);
        }
    }

    pid_t pid_ = -1;
    int console_ = -1;
};
