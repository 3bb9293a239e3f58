# MIPS32 big-endian Linux (the router), with Debian's g++-mips-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(OMNIBIN_TRIPLE mips-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
