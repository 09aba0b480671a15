# Cross build of the Windows programs with Debian's MinGW-w64 compiler (the POSIX-threads variant,
# which the C++ thread library needs): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZUMQ_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZUMQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUMQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_ASM_COMPILER ${ZUMQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_RC_COMPILER ${ZUMQ_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZUMQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Console programs with the C++ runtime and the thread library linked in: nothing to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
