# Shared part of the cross toolchain files: OMNIBIN_TRIPLE names Debian's
# cross compiler (mips-linux-gnu, mipsel-linux-gnu, ...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${OMNIBIN_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${OMNIBIN_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${OMNIBIN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The sysroot of the target libraries, for builds whose tests run under
# user-mode emulation on the build machine.
set(OMNIBIN_TARGET_SYSROOT /usr/${OMNIBIN_TRIPLE})
