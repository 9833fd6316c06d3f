// The names in the port list that stand for a serial port: "com1" ... "com99".
#pragma once

// 1 ... 99 for "com1" ... "com99", 0 for anything else. The spelling is checked exactly (lower
// case, no leading zero, nothing after the digits) because the name becomes part of a path.
int PortNumber(const char* name);
