# Cross-compiles for 32-bit Windows (x86) with MinGW-w64: the 64-bit toolchain with another target.
set(WINSYS_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
