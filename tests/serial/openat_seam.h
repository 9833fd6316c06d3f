// For a test program linked with openat() wrapped (-Wl,--wrap=openat,--wrap=openat64: with
// large-file support, a 32-bit glibc names the call openat64): every openat() of the program
// passes through here, so that a test sees which descriptor tables the search for
// holders opens, in order, and can act at a chosen moment of it. Include it in one file only.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <functional>
#include <sys/types.h>

extern "C" int __real_openat(int folder, const char* path, int flags, ...);
extern "C" int __real_openat64(int folder, const char* path, int flags, ...);

// While set, called with the path of each openat() before it is made.
inline std::function<void(const char* path)> onOpenat;
// While set, an openat() of a path for which it returns true fails with EACCES instead, as for the
// folders of a process that this user may not look into.
inline std::function<bool(const char* path)> refuseOpenat;

namespace openat_seam {
using Openat = int (*)(int folder, const char* path, int flags, ...);

// The mode argument exists only for the flags that create a file.
inline int Pass(Openat real, int folder, const char* path, int flags, va_list arguments)
{
    const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = creates ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
    if (onOpenat) {
        onOpenat(path);
    }
    if (refuseOpenat && refuseOpenat(path)) {
        errno = EACCES;
        return -1;
    }
    return real(folder, path, flags, mode);
}
} // namespace openat_seam

extern "C" int __wrap_openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int result = openat_seam::Pass(__real_openat, folder, path, flags, arguments);
    va_end(arguments);
    return result;
}

extern "C" int __wrap_openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int result = openat_seam::Pass(__real_openat64, folder, path, flags, arguments);
    va_end(arguments);
    return result;
}
