// Where the port names' aliases live on Linux: the one folder that SerialDevicePath looks in, and
// what a name opens without an alias, for the tools that show, make and remove the aliases.
#pragma once

#include <string>

// ${XDG_CONFIG_HOME:-$HOME/.config}/sensor433/ports/, with its trailing slash; empty when neither
// variable holds an absolute path. The folder need not exist.
std::string SerialAliasFolder();

// What the port name with the number `number` (1 ... 99, see PortNumber) opens when it has no
// alias: /dev/ttyS<number-1>, so that com1 is /dev/ttyS0, as on a PC.
std::string SerialBuiltInPath(int number);
