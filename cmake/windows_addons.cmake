# The addons as one Windows binary, built with MinGW-w64 against Node-API alone: it links with a
# delay-import library of node.exe's Node-API exports (from node-api-headers), so it serves every
# Node.js and Electron release with that Node-API version, whatever the host's name.
set(WINSYS_NODE_API_HEADERS ${PROJECT_SOURCE_DIR}/node_modules/node-api-headers)
if(NOT EXISTS ${WINSYS_NODE_API_HEADERS}/def/node_api.def)
  message(FATAL_ERROR "The Windows addons need node-api-headers (npm install).")
endif()

if(WINSYS_ZIG_TOOLS)
  # zig's dlltool (LLVM's) makes no delay-import library: an ordinary import library, whose
  # node.exe the link then delay-loads (zig/delay-load-link), with MinGW-w64's delay-load helper
  # from zig's own copy of its sources. The hook (common/delay_load_hook_mingw.cc) is the same.
  set(WINSYS_NODE_API_IMPORTS ${CMAKE_BINARY_DIR}/libnode_api.a)
  add_custom_command(
    OUTPUT ${WINSYS_NODE_API_IMPORTS}
    COMMAND ${WINSYS_ZIG_TOOLS}/dlltool -m arm64 -d ${WINSYS_NODE_API_HEADERS}/def/node_api.def
            -l ${WINSYS_NODE_API_IMPORTS} -D node.exe
    DEPENDS ${WINSYS_NODE_API_HEADERS}/def/node_api.def
    COMMENT "Making the import library of node.exe's Node-API")
  enable_language(C)
  get_filename_component(zig_folder $ENV{WINSYS_ZIG} DIRECTORY)
  set(mingw_misc ${zig_folder}/lib/libc/mingw/misc)
  add_library(delayimp STATIC ${mingw_misc}/delayimp.c ${mingw_misc}/delay-f.c)
  # Built as MinGW-w64 builds it: its LoadLibrary is the narrow one.
  target_compile_options(delayimp PRIVATE -UUNICODE -U_UNICODE -w)
  # zig has no libwbemuuid, MinGW-w64's library of WMI's GUIDs: the same, from the SDK's header,
  # under the name that sysident_platform links.
  file(WRITE ${CMAKE_BINARY_DIR}/wbemuuid.c "#include <initguid.h>\n#include <wbemcli.h>\n")
  add_library(wbemuuid STATIC ${CMAKE_BINARY_DIR}/wbemuuid.c)
else()
  find_program(WINSYS_DLLTOOL NAMES ${WINSYS_MINGW_TARGET}-dlltool REQUIRED)
  set(WINSYS_NODE_API_IMPORTS ${CMAKE_BINARY_DIR}/libnode_api_delay.a)
  add_custom_command(
    OUTPUT ${WINSYS_NODE_API_IMPORTS}
    COMMAND ${WINSYS_DLLTOOL} -d ${WINSYS_NODE_API_HEADERS}/def/node_api.def
            -y ${WINSYS_NODE_API_IMPORTS} -D node.exe
    DEPENDS ${WINSYS_NODE_API_HEADERS}/def/node_api.def
    COMMENT "Making the delay-import library of node.exe's Node-API")
endif()
add_custom_target(node_api_imports DEPENDS ${WINSYS_NODE_API_IMPORTS})

# One binary holds both addons, as node-gyp builds it elsewhere: winsys.node in the build folder.
add_library(winsys_addon MODULE ${addon_sources} ${sysident_ext_addon_sources}
                              ${registry_ext_addon_sources} ${addon_mingw_sources})
add_dependencies(winsys_addon node_api_imports)
set_target_properties(winsys_addon PROPERTIES OUTPUT_NAME winsys PREFIX "" SUFFIX ".node"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(winsys_addon PRIVATE ${WINSYS_NODE_API_HEADERS}/include)
target_compile_definitions(winsys_addon PRIVATE NAPI_VERSION=8 NODE_GYP_MODULE_NAME=winsys)
# Address space layout randomisation (with 64-bit entropy where addresses have 64 bits) and no
# execution from data pages. The 32-bit linker has no --high-entropy-va.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_link_options(winsys_addon PRIVATE -Wl,--dynamicbase,--nxcompat,--high-entropy-va)
else()
  target_link_options(winsys_addon PRIVATE -Wl,--dynamicbase,--nxcompat)
endif()
target_link_libraries(winsys_addon PRIVATE sysident_core sysident_platform registry_ext_core
  registry_ext_platform registry_core registry_platform ${WINSYS_NODE_API_IMPORTS} delayimp)
if(WINSYS_ZIG_TOOLS)
  set_target_properties(winsys_addon PROPERTIES
                        RULE_LAUNCH_LINK "${WINSYS_ZIG_TOOLS}/delay-load-link node.exe --")
endif()
