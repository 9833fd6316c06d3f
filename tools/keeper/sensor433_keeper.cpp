// sensor433-keeper: started by the program as it takes a serial line, never by hand. It holds the
// line beside the program and gives it back as it was found once the program has gone, however
// it ended (serial/line_keeper.h).
#include "serial/line_keeper.h"

#include <cstdlib>
#include <sys/types.h>

// sensor433-keeper PROGRAM_PID, with the line and the socket at KeeperLineFd and KeeperSocketFd.
int main(int argc, char** argv)
{
    char* end = nullptr;
    const long program = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (program <= 0 || *end != '\0') {
        return 2;
    }
    // Started by hand, it has no line and no program to keep it for: its reads fail at once.
    (void)KeepLine(KeeperLineFd, KeeperSocketFd, static_cast<pid_t>(program));
    return 0;
}
