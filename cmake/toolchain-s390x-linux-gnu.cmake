# Cross build for IBM Z, big-endian (s390x) with Debian's g++-s390x-linux-gnu; the tests run under
# qemu-user (see cross-linux-gnu.cmake).
set(KAVOMAD2_CROSS_TRIPLE s390x-linux-gnu)
set(KAVOMAD2_CROSS_PROCESSOR s390x)
set(KAVOMAD2_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
