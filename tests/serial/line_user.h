// Another program on the open port's line: one that opens it behind the port, as a program run by
// root does past exclusive use, and stays on it.
#pragma once

#include "serial/serial.h"
#include "tests/serial/exclusive_use.h"
#include "tests/serial/other_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Runs `setUp` (given its descriptor of the line, opened for reading and writing, not blocking)
// and then `afterwards` in a child process, as OtherProgram does. The child first closes the
// port's descriptor that it inherited, so that it is on the line only through an open of its own
// as another program is, and every pseudo-terminal controller it inherited, which would keep a
// receiver from hanging up. Root passes exclusive use; an ordinary user's test stands in for that
// right by lifting the port's exclusive use for the moment of the open, and setting it again.
class LineUser
{
  public:
    LineUser(const std::string& path, const std::function<std::string(int)>& setUp,
             const std::function<void(int)>& afterwards = {})
    {
        const bool lift = geteuid() != 0 && PortHandle != NoSerialHandle;
        if (lift) {
            EXPECT_EQ(ioctl(PortHandle, TIOCNXCL), 0);
        }
        int fd = -1;
        program_ = std::make_unique<OtherProgram>(
            [&] {
                std::vector<int> inherited;
                for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                    std::error_code ignored;
                    const std::string target = std::filesystem::read_symlink(entry, ignored);
                    const int other = std::stoi(entry.path().filename().string());
                    if (other == PortHandle || target == "/dev/ptmx" || target == "/dev/pts/ptmx") {
                        inherited.push_back(other);
                    }
                }
                for (const int other : inherited) {
                    close(other);
                }
                fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                return fd < 0 ? Why("open " + path) : setUp(fd);
            },
            [&] {
                if (afterwards) {
                    afterwards(fd);
                }
            });
        if (lift) {
            EXPECT_EQ(ioctl(PortHandle, TIOCEXCL), 0);
        }
        EXPECT_EQ(program_->Failure(), "");
    }

    pid_t Pid() const { return program_->Pid(); }
    // The program leaves the line: it ends, and the kernel closes its descriptor.
    void Leave() { program_.reset(); }

  private:
    std::unique_ptr<OtherProgram> program_;
};

// A serial program's own line: 57600 baud, cooked lines, a read that waits for one byte.
inline termios ProgramLine(termios settings)
{
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_lflag = ICANON | ISIG | IEXTEN;
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B57600);
    cfsetospeed(&settings, B57600);
    return settings;
}

