# Cross build for 64-bit Windows with the mingw-w64 compilers of Debian.
#   cmake --preset windows (CMakePresets.json; scripts/run-windows-tests.sh
#   passes the libraries it needs)
# The posix thread model is needed for std::thread and std::mutex; programs
# are linked statically so that they run without the mingw runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and test discovery run the Windows programs through wine.
find_program(MAINTD_WINE NAMES wine wine64)
if(MAINTD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MAINTD_WINE})
endif()
