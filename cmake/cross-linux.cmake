# What every cross build for a Debian architecture shares; the toolchain file of each
# architecture (cmake/linux-ARCH.cmake) sets SENSOR433_DEBIAN_ARCH, SENSOR433_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR, then includes this file. The target's libraries and headers are the
# multiarch packages installed beside the machine's own (libwxgtk3.2-dev:ARCH and the like);
# its programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${SENSOR433_TRIPLET})

set(CMAKE_C_COMPILER ${SENSOR433_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SENSOR433_TRIPLET}-g++)

# Multiarch puts the target's files in the machine's own prefix, under /usr/lib/TRIPLET: the
# search may look in /usr, where CMAKE_LIBRARY_ARCHITECTURE picks the target's folders first.
# Programs run during the build (scdoc, gzip) are the machine's own.
set(CMAKE_FIND_ROOT_PATH /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# /usr/bin/wx-config and pkg-config answer for whichever architecture was installed first, or for
# the machine's own: the target's are named here.
set(wxWidgets_CONFIG_EXECUTABLE /usr/lib/${SENSOR433_TRIPLET}/wx/config/gtk3-unicode-3.2
    CACHE FILEPATH "wx-config of the target architecture")
set(PKG_CONFIG_EXECUTABLE ${SENSOR433_TRIPLET}-pkg-config CACHE FILEPATH
    "pkg-config of the target architecture")

# Test programs run under the user-mode emulator. Scripts that start the target's programs
# themselves rely on the kernel handing them to the same emulator (binfmt_misc, which
# scripts/install-deps.sh registers where no service does).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${SENSOR433_QEMU_CPU}-static)
