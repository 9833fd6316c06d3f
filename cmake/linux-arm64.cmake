# Cross build for 64-bit arm (Debian arm64: a Raspberry Pi 3, 4 or 5 on a 64-bit system).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SENSOR433_DEBIAN_ARCH arm64)
set(SENSOR433_TRIPLET aarch64-linux-gnu)
set(SENSOR433_QEMU_CPU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
