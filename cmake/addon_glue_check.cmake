# Compiles every addon source, the NAN glue included, for the Windows target, so that
# Windows-only compile errors show without a Windows machine. Nothing is linked: the host's import
# library exists only on Windows.
execute_process(
  COMMAND node -p "require('path').resolve(process.execPath, '../../include/node')"
  OUTPUT_VARIABLE WINSYS_NODE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
set(WINSYS_NAN_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/node_modules/nan)
if(NOT EXISTS ${WINSYS_NODE_INCLUDE_DIR}/node.h OR NOT EXISTS ${WINSYS_NAN_INCLUDE_DIR}/nan.h)
  message(FATAL_ERROR "The addon glue check needs the Node.js headers (${WINSYS_NODE_INCLUDE_DIR}) "
                      "and NAN (run npm install first).")
endif()

file(GLOB WINSYS_ADDON_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/common/*.cc
  ${PROJECT_SOURCE_DIR}/sysident/*.cc
  ${PROJECT_SOURCE_DIR}/registry/*.cc)
list(FILTER WINSYS_ADDON_SOURCES EXCLUDE REGEX "_(linux|posix)\\.cc$|/common/text_posix\\.cc$")

foreach(addon sysident registry)
  set(sources ${WINSYS_ADDON_SOURCES})
  list(FILTER sources INCLUDE REGEX "/(${addon}|common)/")
  if(NOT sources)
    continue()
  endif()
  add_library(${addon}_windows_compile_check OBJECT ${sources})
  target_include_directories(${addon}_windows_compile_check PRIVATE
    ${PROJECT_SOURCE_DIR} ${WINSYS_NODE_INCLUDE_DIR} ${WINSYS_NAN_INCLUDE_DIR})
  target_compile_definitions(${addon}_windows_compile_check PRIVATE
    BUILDING_NODE_EXTENSION NODE_GYP_MODULE_NAME=${addon})
  target_compile_options(${addon}_windows_compile_check PRIVATE -Wno-unused-parameter)
endforeach()
