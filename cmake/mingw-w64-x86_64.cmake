# Cross toolchain for 64-bit Windows with Debian's mingw-w64 (posix threads);
# the test programs run under Wine through the crossing emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QORVR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QORVR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QORVR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QORVR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QORVR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 package installs the 64-bit loader here, not on PATH.
find_program(QORVR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT QORVR_WINE64)
  find_program(QORVR_WINE64 NAMES wine64 wine)
endif()
if(QORVR_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QORVR_WINE64})
endif()
