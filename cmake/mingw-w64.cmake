# Cross-compiles for Windows with MinGW-w64; the results run under Wine. 64-bit unless a toolchain
# file that includes this one names another processor first (mingw-w64-i686.cmake).
if(NOT WINSYS_MINGW_PROCESSOR)
  set(WINSYS_MINGW_PROCESSOR x86_64)
endif()
set(WINSYS_MINGW_TARGET ${WINSYS_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${WINSYS_MINGW_PROCESSOR})
# The posix thread model: the win32 one lacks std::mutex, which GoogleTest needs.
set(CMAKE_CXX_COMPILER ${WINSYS_MINGW_TARGET}-g++-posix)
set(CMAKE_C_COMPILER ${WINSYS_MINGW_TARGET}-gcc-posix)
set(CMAKE_RC_COMPILER ${WINSYS_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${WINSYS_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(WINSYS_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINSYS_WINE})
