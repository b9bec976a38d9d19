# Installs the library, its headers, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS qorvr EXPORT qorvrTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorvr)
install(FILES ${QORVR_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorvr)
install(FILES ${QORVR_MODERN_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorvr)
install(EXPORT qorvrTargets NAMESPACE qorvr:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qorvr)

configure_package_config_file(cmake/qorvrConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qorvrConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qorvr)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorvrConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qorvrConfig.cmake ${PROJECT_BINARY_DIR}/qorvrConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qorvr)

# The .pc names its folders from its own place (${pcfiledir}), so it stays
# right for any prefix given at install time (cmake --install --prefix).
# Folders given as absolute paths are written as they are.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(QORVR_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}/${pc_dir} OUTPUT_VARIABLE prefix_from_pc)
  string(REGEX REPLACE "/$" "" prefix_from_pc "${prefix_from_pc}")
  set(QORVR_PC_PREFIX "\${pcfiledir}/${prefix_from_pc}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(QORVR_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(QORVR_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/qorvr.pc.in ${PROJECT_BINARY_DIR}/qorvr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorvr.pc DESTINATION ${pc_dir})
