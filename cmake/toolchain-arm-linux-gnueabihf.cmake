# Cross build for 32-bit ARM with hard float (armhf) with Debian's g++-arm-linux-gnueabihf; the tests run under
# qemu-user (see cross-linux-gnu.cmake).
set(KAVOMAD2_CROSS_TRIPLE arm-linux-gnueabihf)
set(KAVOMAD2_CROSS_PROCESSOR armv7l)
set(KAVOMAD2_CROSS_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
