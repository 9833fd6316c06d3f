// For a test program linked with openat() wrapped (-Wl,--wrap=openat): every openat() of the
// program passes through here, so that a test sees which descriptor tables the search for
// holders opens, in order, and can act at a chosen moment of it. Include it in one file only.
#pragma once

#include <cstdarg>
#include <fcntl.h>
#include <functional>
#include <sys/types.h>

extern "C" int __real_openat(int folder, const char* path, int flags, ...);

// While set, called with the path of each openat() before it is made.
inline std::function<void(const char* path)> onOpenat;

extern "C" int __wrap_openat(int folder, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (onOpenat) {
        onOpenat(path);
    }
    return __real_openat(folder, path, flags, mode);
}
