# The two addons as Windows binaries, built with MinGW-w64 against Node-API alone: they link with
# a delay-import library of node.exe's Node-API exports (from node-api-headers), so one binary
# serves every Node.js and Electron release with that Node-API version, whatever the host's name.
set(WINSYS_NODE_API_HEADERS ${PROJECT_SOURCE_DIR}/node_modules/node-api-headers)
set(WINSYS_NODE_ADDON_API ${PROJECT_SOURCE_DIR}/node_modules/node-addon-api)
if(NOT EXISTS ${WINSYS_NODE_API_HEADERS}/def/node_api.def OR
   NOT EXISTS ${WINSYS_NODE_ADDON_API}/napi.h)
  message(FATAL_ERROR "The Windows addons need node-api-headers and node-addon-api (npm install).")
endif()

find_program(WINSYS_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
set(WINSYS_NODE_API_IMPORTS ${CMAKE_BINARY_DIR}/libnode_api_delay.a)
add_custom_command(
  OUTPUT ${WINSYS_NODE_API_IMPORTS}
  COMMAND ${WINSYS_DLLTOOL} -d ${WINSYS_NODE_API_HEADERS}/def/node_api.def
          -y ${WINSYS_NODE_API_IMPORTS} -D node.exe
  DEPENDS ${WINSYS_NODE_API_HEADERS}/def/node_api.def
  COMMENT "Making the delay-import library of node.exe's Node-API")
add_custom_target(node_api_imports DEPENDS ${WINSYS_NODE_API_IMPORTS})

foreach(addon sysident registry)
  add_library(${addon}_addon MODULE ${addon}/${addon}.cc common/script_values.cc
              common/delay_load_hook_mingw.cc)
  add_dependencies(${addon}_addon node_api_imports)
  set_target_properties(${addon}_addon PROPERTIES OUTPUT_NAME ${addon} PREFIX "" SUFFIX ".node")
  target_include_directories(${addon}_addon PRIVATE
    ${WINSYS_NODE_API_HEADERS}/include ${WINSYS_NODE_ADDON_API})
  target_compile_definitions(${addon}_addon PRIVATE
    NAPI_VERSION=8 NAPI_CPP_EXCEPTIONS NODE_ADDON_API_DISABLE_DEPRECATED
    NODE_GYP_MODULE_NAME=${addon})
  target_link_libraries(${addon}_addon PRIVATE ${addon}_core ${addon}_platform
    ${WINSYS_NODE_API_IMPORTS} delayimp)
endforeach()
