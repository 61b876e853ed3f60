# Cross build for 32-bit Windows with Debian's i686 MinGW-w64 compiler
# (package g++-mingw-w64-i686), for Pentium-MMX-class processors:
#
#     cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
#
# Programs built here run on Linux through Wine (CMAKE_CROSSCOMPILING_EMULATOR),
# so ctest works in the build folder when wine is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KAVOMAD2_MINGW_PREFIX i686-w64-mingw32)
# The posix-threads flavour, whose C++ library has std::thread and std::mutex
# (for the tests); its winpthread library is linked in statically like the rest.
foreach(suffix -posix "")
  find_program(KAVOMAD2_MINGW_CXX ${KAVOMAD2_MINGW_PREFIX}-g++${suffix})
  find_program(KAVOMAD2_MINGW_CC ${KAVOMAD2_MINGW_PREFIX}-gcc${suffix})
endforeach()
set(CMAKE_C_COMPILER ${KAVOMAD2_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KAVOMAD2_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KAVOMAD2_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KAVOMAD2_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The baseline is a Pentium MMX: the x87 for the few floating-point steps of
# initialisation, MMX for the baseline kernels, and no SSE, so the compiler
# cannot vectorise any of the code with it.  The SSE2 and AVX2 kernels, chosen
# at run time, carry their instruction sets as function attributes
# (common/simd.hpp); tests/windows/check_dll.sh checks that nothing else uses
# them.
set(CMAKE_C_FLAGS_INIT "-march=pentium-mmx -mtune=generic")
set(CMAKE_CXX_FLAGS_INIT "-march=pentium-mmx -mtune=generic")
# The runtime libraries go into every binary, so they import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

find_program(KAVOMAD2_WINE wine)
if(KAVOMAD2_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVOMAD2_WINE})
endif()
