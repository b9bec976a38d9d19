# Compile settings shared by every target of the project (not by consumers).
add_library(qorvr_warnings INTERFACE)
target_compile_options(qorvr_warnings INTERFACE -Wall -Wextra)

# libFuzzer harnesses (fuzz/): clang only. Every target gets the fuzzer's
# coverage, and the sanitizers default to AddressSanitizer+UBSan.
if(QORVR_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QORVR_BUILD_FUZZERS needs clang with libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++ (fuzz/run does)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(NOT QORVR_SANITIZE)
    set(QORVR_SANITIZE "address,undefined")
  endif()
endif()

if(QORVR_SANITIZE)
  add_compile_options(-fsanitize=${QORVR_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${QORVR_SANITIZE})
  if(QORVR_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

find_package(Threads REQUIRED)

# Adds one executable per sub-folder of DIR (named after the folder) from its
# .cpp files, linked with the libraries given after install_them. A sub-folder
# "common" holds what the programs share: it is no program. A program links
# the shared library through its public interface, except those named in
# QORVR_PROGRAMS_ON_LAYERS, which measure the library from inside and link
# all of its objects; those named in QORVR_PROGRAMS_NOT_ON_WINDOWS are left
# out of a Windows build. Installed programs find the library relative to
# themselves, so they run from any prefix. A sub-folder with a CMakeLists.txt
# of its own builds itself (add_subdirectory it).
function(qorvr_add_programs dir install_them)
  file(GLOB program_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  foreach(program_dir IN LISTS program_dirs)
    if(NOT IS_DIRECTORY ${program_dir})
      continue()
    endif()
    get_filename_component(program ${program_dir} NAME)
    if(program STREQUAL "common" OR program STREQUAL "recordings" OR EXISTS ${program_dir}/CMakeLists.txt
       OR program IN_LIST QORVR_PROGRAMS_NOT_ON_WINDOWS)
      continue()
    endif()
    file(GLOB program_sources CONFIGURE_DEPENDS ${program_dir}/*.cpp)
    qorvr_keep_platform_sources(program_sources)
    if(NOT program_sources)
      continue()
    endif()
    add_executable(${program} ${program_sources})
    target_link_libraries(${program} PRIVATE qorvr_warnings ${ARGN})
    if(program IN_LIST QORVR_PROGRAMS_ON_LAYERS)
      target_link_libraries(${program} PRIVATE qorvr_layers)
    else()
      target_link_libraries(${program} PRIVATE qorvr)
    endif()
    if(install_them)
      cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_LIBDIR BASE_DIRECTORY ${CMAKE_INSTALL_FULL_BINDIR} OUTPUT_VARIABLE library_from_program)
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${library_from_program}")
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
endfunction()
