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

configure_file(cmake/qorvr.pc.in ${PROJECT_BINARY_DIR}/qorvr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorvr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
