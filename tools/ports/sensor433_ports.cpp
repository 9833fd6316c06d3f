// sensor433-ports: finds the receiver, says what keeps it from opening, and links it as an entry
// of the port list.
#include "tools/ports/ports.h"

#include <iostream>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int status =
        RunPorts(args, RootsFromEnvironment(), CurrentIdentity(), std::cout, std::cerr);
    std::cout.flush();
    return std::cout ? status : 2;
}
