# MIPS32 little-endian Linux, with Debian's g++-mipsel-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(OMNIBIN_TRIPLE mipsel-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
