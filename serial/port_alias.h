// Where the port names' aliases live on Linux: the one folder that SerialDevicePath looks in, for
// the tools that make and remove the aliases.
#pragma once

#include <string>

// ${XDG_CONFIG_HOME:-$HOME/.config}/sensor433/ports/, with its trailing slash; empty when neither
// variable holds an absolute path. The folder need not exist.
std::string SerialAliasFolder();
