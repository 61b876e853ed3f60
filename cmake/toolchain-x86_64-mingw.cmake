# Cross build for 64-bit Windows with Debian's x86_64 MinGW-w64 compiler
# (package g++-mingw-w64-x86-64-posix, which g++-mingw-w64-x86-64 brings):
#
#     cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake
#
# Programs built here run on Linux through Wine (wine64), so ctest works in the
# build folder when Wine is installed (wine64, in a 64-bit prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVOMAD2_MINGW_PREFIX x86_64-w64-mingw32)
# The posix-threads flavour: its C++ library has std::thread and std::mutex,
# which the tool's batch decoding and the tests use (GCC 12's win32 flavour has
# neither); its winpthread library is linked in statically like the rest, so
# the programs still import system DLLs only.
find_program(KAVOMAD2_MINGW_CXX ${KAVOMAD2_MINGW_PREFIX}-g++-posix)
find_program(KAVOMAD2_MINGW_CC ${KAVOMAD2_MINGW_PREFIX}-gcc-posix)
if(NOT KAVOMAD2_MINGW_CXX OR NOT KAVOMAD2_MINGW_CC)
  message(FATAL_ERROR "${KAVOMAD2_MINGW_PREFIX}-g++-posix not found: install g++-mingw-w64-x86-64-posix")
endif()
set(CMAKE_C_COMPILER ${KAVOMAD2_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KAVOMAD2_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KAVOMAD2_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVOMAD2_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The x86-64 baseline (SSE2); the AVX2 kernels carry their instruction set as
# function attributes and are chosen at run time from CPUID, as on Linux.
# The runtime libraries go into every binary, so they import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

find_program(KAVOMAD2_WINE wine)
if(KAVOMAD2_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVOMAD2_WINE})
endif()
