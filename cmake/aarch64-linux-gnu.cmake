# Cross-build for 64-bit ARM Linux (arm64) with Debian's cross toolchain and the arm64 multiarch
# libraries (dpkg --add-architecture arm64; libusb-1.0-0-dev:arm64 and the others that
# .ci/stage-arm64.sh installs):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The programs and the tests run on this machine through qemu-aarch64 (user mode, no binfmt
# registration needed): ctest and the test discovery go through CMAKE_CROSSCOMPILING_EMULATOR.
# The arm64 loader and C library come as a pair from the multiarch libc6:arm64
# (/lib/ld-linux-aarch64.so.1, /lib/aarch64-linux-gnu), which the -dev packages bring, so qemu
# needs no -L: with -L /usr/aarch64-linux-gnu the loader would be the cross toolchain's and the
# C library still the multiarch one (found through the host's paths), and a loader and a C
# library of different builds do not agree on their shared data (pthread_create then walks a
# list that does not end).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(S120_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${S120_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${S120_CROSS_TRIPLET}-g++)
set(CMAKE_AR ${S120_CROSS_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${S120_CROSS_TRIPLET}-ranlib CACHE FILEPATH "Archive indexer")
set(CMAKE_OBJDUMP ${S120_CROSS_TRIPLET}-objdump CACHE FILEPATH "Object dumper")
set(CMAKE_STRIP ${S120_CROSS_TRIPLET}-strip CACHE FILEPATH "Strip")

# Multiarch: the target's libraries and their CMake and pkg-config files live beside the host's,
# under /usr/lib/aarch64-linux-gnu; headers of all architectures share /usr/include.
set(CMAKE_LIBRARY_ARCHITECTURE ${S120_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${S120_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(S120_QEMU_AARCH64 qemu-aarch64)
if(S120_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${S120_QEMU_AARCH64})
endif()
