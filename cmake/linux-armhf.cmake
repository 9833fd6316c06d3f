# Cross build for 32-bit arm with hardware floating point (Debian armhf: a Raspberry Pi on a
# 32-bit system). Debian 12's armhf has a 32-bit time_t.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(SENSOR433_DEBIAN_ARCH armhf)
set(SENSOR433_TRIPLET arm-linux-gnueabihf)
set(SENSOR433_QEMU_CPU arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)

# GCC notes, for each function that takes certain structures by value, that their passing
# changed in GCC 7.1: that matters only beside code built by a GCC older than that, which
# nothing here is.
set(SENSOR433_TARGET_WARNINGS -Wno-psabi)
