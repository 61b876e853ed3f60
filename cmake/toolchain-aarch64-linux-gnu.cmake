# Cross build for 64-bit ARM (arm64) with Debian's g++-aarch64-linux-gnu; the tests run under
# qemu-user (see cross-linux-gnu.cmake).
set(KAVOMAD2_CROSS_TRIPLE aarch64-linux-gnu)
set(KAVOMAD2_CROSS_PROCESSOR aarch64)
set(KAVOMAD2_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
