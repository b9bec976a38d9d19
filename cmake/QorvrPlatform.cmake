# The platform the build is for. A platform seam is a pair of files,
# <Name>Linux.cpp and <Name>Windows.cpp, beside the class that uses it; a
# layer compiles the one of its platform only.
if(WIN32)
  set(QORVR_PLATFORM Windows)
  set(QORVR_OTHER_PLATFORMS Linux)
  # Winsock 2 for the sockets, bcrypt for the token's random source; the
  # programs and the tests run without the compiler's runtime DLLs beside them.
  set(QORVR_PLATFORM_LIBRARIES ws2_32 bcrypt)
  add_link_options(-static)
else()
  set(QORVR_PLATFORM Linux)
  set(QORVR_OTHER_PLATFORMS Windows)
  set(QORVR_PLATFORM_LIBRARIES)
endif()

# Drops from the list of sources in <var> the seams of the other platforms.
function(qorvr_keep_platform_sources var)
  foreach(other IN LISTS QORVR_OTHER_PLATFORMS)
    list(FILTER ${var} EXCLUDE REGEX "${other}\\.cpp$")
  endforeach()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
