# Cross-builds the 32-bit Windows program with Debian's MinGW-w64 (i686, win32 threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_quenlow_mingw i686-w64-mingw32)
# The win32 thread model links no winpthread DLL; Debian names it with a suffix.
find_program(CMAKE_CXX_COMPILER NAMES ${_quenlow_mingw}-g++-win32 ${_quenlow_mingw}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${_quenlow_mingw}-gcc-win32 ${_quenlow_mingw}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${_quenlow_mingw}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${_quenlow_mingw}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${_quenlow_mingw}-ranlib REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_quenlow_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 scalar arithmetic in place of the x87 stack, so that float sums round exactly
# as they do in the x86-64 Linux build. With SSE on, MinGW realigns the stack in
# functions that Windows calls back, so no further flag is needed for that.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
