# qorvr-web: Boost.Beast for its server (header-only, Debian's libboost-dev),
# its page copied into <build>/share/qorvr-web, and the charting library
# (uPlot, from npm, version fixed by package-lock.json) vendored there at
# build time when npm is on the machine. Nothing is downloaded at configure
# time, and node_modules lives only in the build tree.
find_package(Boost 1.70 QUIET)
if(NOT Boost_FOUND)
  message(STATUS "qorvr-web is left out: Boost (Beast) not found; scripts/install-deps installs libboost-dev")
  list(APPEND QORVR_PROGRAMS_LEFT_OUT qorvr-web)
endif()

find_program(QORVR_NPM npm)
option(QORVR_WEB_CHARTS "Vendor the charting library of qorvr-web from npm at build time" ON)

set(QORVR_WEB_PAGE_DIR ${PROJECT_BINARY_DIR}/share/qorvr-web)

function(qorvr_web_finish)
  if(NOT TARGET qorvr-web)
    return()
  endif()
  set(web_source ${CMAKE_CURRENT_SOURCE_DIR}/qorvr-web)
  # The JSON of values as qorvr-monitor writes it.
  target_sources(qorvr-web PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qorvr-monitor/EventLine.cpp)
  target_include_directories(qorvr-web PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qorvr-monitor)
  target_include_directories(qorvr-web SYSTEM PRIVATE ${Boost_INCLUDE_DIRS})
  target_link_libraries(qorvr-web PRIVATE Threads::Threads)

  file(GLOB page_sources CONFIGURE_DEPENDS ${web_source}/page/*)
  set(page_outputs "")
  foreach(page_source IN LISTS page_sources)
    get_filename_component(name ${page_source} NAME)
    add_custom_command(OUTPUT ${QORVR_WEB_PAGE_DIR}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${page_source} ${QORVR_WEB_PAGE_DIR}/${name}
      DEPENDS ${page_source} VERBATIM)
    list(APPEND page_outputs ${QORVR_WEB_PAGE_DIR}/${name})
  endforeach()

  if(QORVR_WEB_CHARTS AND QORVR_NPM)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/qorvr-web-npm/charts.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DNPM=${QORVR_NPM} -DSOURCE=${web_source}
              -DWORK=${CMAKE_CURRENT_BINARY_DIR}/qorvr-web-npm -DPAGE=${QORVR_WEB_PAGE_DIR} -DSTAMP=${stamp}
              -P ${web_source}/VendorCharts.cmake
      DEPENDS ${web_source}/package.json ${web_source}/package-lock.json ${web_source}/VendorCharts.cmake
      VERBATIM)
    list(APPEND page_outputs ${stamp})
    message(STATUS "qorvr-web: the charting library comes from npm at build time (${QORVR_NPM})")
  else()
    message(STATUS "qorvr-web: npm not found (or QORVR_WEB_CHARTS off): the page is served without plots")
  endif()
  add_custom_target(qorvr-web-page ALL DEPENDS ${page_outputs})
  add_dependencies(qorvr-web qorvr-web-page)
  install(DIRECTORY ${QORVR_WEB_PAGE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qorvr-web)
endfunction()
