# GoogleTest built with the project's own (cross) compiler from Debian's
# googletest sources, for a build whose toolchain has no GoogleTest of its own.
set(QORVR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the cross toolchain")
if(NOT EXISTS ${QORVR_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${QORVR_GOOGLETEST_SOURCE}: apt-get install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${QORVR_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(name IN ITEMS gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${name})
    add_library(GTest::${name} ALIAS ${name})
  endif()
endforeach()
