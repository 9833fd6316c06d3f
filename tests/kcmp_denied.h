// kcmp denied, as sandboxes and container runtimes commonly deny it: a seccomp filter that makes
// the call fail with EPERM. Linux only; for the tests and benchmarks of the look for a device's
// holders, which must stay bounded where kcmp cannot tell threads' tables apart.
#pragma once

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// From now on kcmp fails with EPERM in the calling thread, and in the threads and processes it
// starts; every other call goes through. A filter cannot be taken off again, so call it in a
// thread of its own that ends with the work that needs it. False when it could not be set.
inline bool DenyKcmpInThisThread()
{
#if defined(__x86_64__)
    constexpr unsigned ThisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    constexpr unsigned ThisArchitecture = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
    constexpr unsigned ThisArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
    constexpr unsigned ThisArchitecture = AUDIT_ARCH_ARM;
#else
    // No filter can be written for an architecture whose calls it cannot tell apart.
    constexpr unsigned ThisArchitecture = 0;
    errno = ENOSYS;
    return false;
#endif
    // Calls of another architecture (i386 calls on x86-64) have other numbers: they go through.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ThisArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kcmp, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without root's CAP_SYS_ADMIN a filter needs no_new_privs, which, like the filter, holds
    // for this thread alone.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// 0 when a thread may set the filter of DenyKcmpInThisThread here, else the error that setting it
// gave (a user-mode emulator refuses every seccomp filter, since it would apply to the emulator's
// own calls). Asked in a thread of its own, which ends with the filter.
inline int KcmpFilterRefused()
{
    int error = 0;
    std::thread([&error] { error = DenyKcmpInThisThread() ? 0 : errno; }).join();
    return error;
}
