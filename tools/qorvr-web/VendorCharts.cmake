# Build step of qorvr-web: `npm ci` of its package-lock.json into the build
# tree, then uPlot's files and licence copied beside the page. When npm
# cannot fetch it (offline), the build goes on and says the page has no plots.
file(MAKE_DIRECTORY ${WORK} ${PAGE})
configure_file(${SOURCE}/package.json ${WORK}/package.json COPYONLY)
configure_file(${SOURCE}/package-lock.json ${WORK}/package-lock.json COPYONLY)
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result)
set(dist ${WORK}/node_modules/uplot/dist)
if(NOT result EQUAL 0 OR NOT EXISTS ${dist}/uPlot.iife.min.js)
  message(WARNING "qorvr-web: npm could not install uPlot (offline?): the page is served without plots")
  file(REMOVE ${PAGE}/uPlot.iife.min.js ${PAGE}/uPlot.min.css ${PAGE}/LICENSE.uPlot)
  return()
endif()
configure_file(${dist}/uPlot.iife.min.js ${PAGE}/uPlot.iife.min.js COPYONLY)
configure_file(${dist}/uPlot.min.css ${PAGE}/uPlot.min.css COPYONLY)
configure_file(${WORK}/node_modules/uplot/LICENSE ${PAGE}/LICENSE.uPlot COPYONLY)
file(TOUCH ${STAMP})
