// Links and small system files, handled the same way by the simulator and sensor433-ports.
// POSIX only.
#pragma once

#include <string>

// Makes `link` a symbolic link to `target` in one step: a fresh link, made beside it under a
// hidden name of this process's own, is renamed over it, so that a reader never finds the name
// missing or half made. Replaces a symbolic link already there, and nothing else. The folder
// must exist. Returns 0, EEXIST when something other than a symbolic link is at `link` (left as
// it is), or the errno of the step that failed (the fresh link is removed again).
int ReplaceLink(const std::string& link, const std::string& target);

// The text of the symbolic link `link`; "" when it is no link or cannot be read.
std::string LinkText(const std::string& link);

// At most the first 4 KiB of the small system file at `path` (a /sys attribute, PROC/PID/comm),
// as the kernel gives at most a page of such a file; "" when it is no regular file or cannot be
// read. The file itself may be no link, so that a made-up tree cannot lead it to a device, and a
// FIFO is refused without a wait for its writer.
std::string SmallFileText(const std::string& path);

// The first line of SmallFileText(path), without its line feed.
std::string FirstLine(const std::string& path);
