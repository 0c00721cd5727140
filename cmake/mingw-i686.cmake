# Cross-build for 32-bit Windows with Debian's mingw-w64 i686 toolchain.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# The posix thread model of the toolchain provides std::thread and std::mutex; the compiler
# runtime and winpthreads are linked statically, so the results need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(S120_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${S120_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${S120_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${S120_MINGW_PREFIX}-windres)
set(CMAKE_AR ${S120_MINGW_PREFIX}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${S120_MINGW_PREFIX}-ranlib CACHE FILEPATH "Archive indexer")
set(CMAKE_OBJDUMP ${S120_MINGW_PREFIX}-objdump CACHE FILEPATH "Object dumper")

set(CMAKE_FIND_ROOT_PATH /usr/${S120_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
