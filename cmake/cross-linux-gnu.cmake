# Shared part of the Linux cross toolchain files (toolchain-*-linux-gnu.cmake):
# Debian's cross compiler for KAVOMAD2_CROSS_TRIPLE (g++-TRIPLE), its sysroot
# under /usr/TRIPLE, and qemu-user as the emulator, so ctest runs the test
# programs of the build folder:
#
#     cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x-linux-gnu.cmake
#     cmake --build build-s390x -j && ctest --test-dir build-s390x
#
# The emulator is qemu-ARCH-static (qemu-user-static) or qemu-ARCH (qemu-user),
# given the sysroot with -L for the dynamic loader and the C++ library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KAVOMAD2_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${KAVOMAD2_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KAVOMAD2_CROSS_TRIPLE}-g++)

set(KAVOMAD2_CROSS_SYSROOT /usr/${KAVOMAD2_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${KAVOMAD2_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks at the target's libraries only (Debian's multiarch folder,
# filled by PACKAGE:ARCH development packages), not the build machine's
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KAVOMAD2_CROSS_TRIPLE}/pkgconfig)

find_program(KAVOMAD2_QEMU NAMES qemu-${KAVOMAD2_CROSS_QEMU}-static qemu-${KAVOMAD2_CROSS_QEMU})
if(KAVOMAD2_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVOMAD2_QEMU} -L ${KAVOMAD2_CROSS_SYSROOT})
endif()
