/*
 * Gives a benchmark a serial port without hardware: a child process makes a link in a fresh
 * temporary folder, and the serial module opens that link by its port name. The constructor goes
 * folder, child, link, open, and stops at the first step that fails, leaving a message. The
 * destructor undoes the steps in reverse.
 */
#include "bench/simulated_port.h"
#include "serial/serial.h"
#include "tests/child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

bool Exists(const std::string& path)
{
    struct stat info {
    };
    // lstat looks at the link itself, so the answer does not depend on its target.
    return lstat(path.c_str(), &info) == 0;
}

} // namespace

SimulatedPort::SimulatedPort(const std::string& simulator,
                             const std::vector<std::string>& arguments)
{
    char pattern[] = "/tmp/sensor433-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error_ = "cannot make a temporary folder";
        return;
    }
    folder_ = pattern;
    const std::string link = folder_ + "/sensor433/ports/com1";

    std::vector<std::string> words = {simulator, "--link", link};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The pointers lead into the strings of words, which must stay unchanged until the spawn; the
    // null ends the list.
    argv.push_back(nullptr);

    // The simulator prints its device path; nobody here needs it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int failed =
        posix_spawn(&simulator_, simulator.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        // No child exists, and -1 keeps the destructor and WaitForExit from acting on a process
        // id.
        simulator_ = -1;
        error_ = "cannot start " + simulator;
        return;
    }

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!Exists(link)) {
        if (Clock::now() > deadline || waitpid(simulator_, nullptr, WNOHANG) != 0) {
            error_ = "the simulator made no port";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Must precede SerialOpen, which finds com1 through this folder. The setting holds for the
    // whole process and outlasts this object.
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    PortName = "com1";
    if (SerialOpen() != SerialOk)
        error_ = "cannot open com1";
}

SimulatedPort::~SimulatedPort()
{
    SerialClose();
    if (simulator_ > 0)
        StopChild(simulator_, SIGTERM, 10);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

int SimulatedPort::WaitForExit(double seconds)
{
    if (simulator_ <= 0)
        return -1;
    const int status = WaitChild(simulator_, seconds);
    // The id is kept here, so the destructor still stops the child.
    if (status == -1)
        return -1;
    simulator_ = -1;
    return status < 0 ? -1 : status;
}
