// Writes the fuzz seeds that are plain sensor lines, made by the one sensor-line encoder, into
// the folder given; the hand-made seeds (noise, cut lines, other lines) are files in corpus/.
//   fuzz_seeds DIR
#include "reception/sensor_line.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace
{

// A seed's first byte tells the fuzz target how many chunk sizes follow (fuzz_receiver.cpp);
// "\0" feeds the whole stream in one poll.
bool Write(const std::string& dir, const char* name, const std::string& head,
           const std::string& lines)
{
    std::ofstream file(dir + "/" + name, std::ios::binary | std::ios::trunc);
    file << head << lines;
    return static_cast<bool>(file.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string whole(1, '\0');
    const bool written =
        Write(dir, "example", whole, FormatSensorLine(1, 215, 56, 3)) &&
        Write(dir, "repeats", whole,
              FormatTransmission(1, 215, 56, 3, 4) + FormatSensorLine(1, 230, 55, 3)) &&
        Write(dir, "negative", whole,
              FormatSensorLine(2, -5, 90, 3) + FormatTransmission(2, -123, 88, 3, 3)) &&
        // Polls of 2 and 16 bytes in turn.
        Write(dir, "chunked", std::string("\x02\x02\x10", 3),
              FormatSensorLine(1, 215, 56, 3) + FormatSensorLine(5, -40, 99, 3));
    if (!written) {
        std::fprintf(stderr, "fuzz_seeds: cannot write the seeds into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
