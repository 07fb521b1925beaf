# The one binary, for node-gyp: sources chosen per OS (`conditions`), from sources.gypi.
# binding.gyp includes it: this checkout's, and the one that `winsys-native build` writes into
# the installed package for its build.
{
  "includes": ["sources.gypi"],
  "targets": [{
    # One binary holds both addons (and on Linux the store checker): addon/module.cc joins them.
    # sources.gypi lists the sources, for CMake as well.
    "target_name": "winsys",
    # The glue is plain Node-API. Our own code uses C++ exceptions (std::bad_alloc and the
    # standard containers), which node-gyp switches off by default; no exception leaves a
    # callback. The C++ standard is node-gyp's own for the Node.js in use.
    "include_dirs": ["."],
    "defines": ["NAPI_VERSION=8"],
    "cflags!": ["-fno-exceptions"],
    "cflags_cc!": ["-fno-exceptions"],
    "xcode_settings": {"GCC_ENABLE_CPP_EXCEPTIONS": "YES"},
    "sources": [
      "<@(addon_sources)", "<@(common_sources)", "<@(sysident_core_sources)",
      "<@(registry_core_sources)", "<@(sysident_ext_addon_sources)",
      "<@(sysident_ext_core_sources)", "<@(registry_ext_core_sources)",
      "<@(registry_ext_addon_sources)"
    ],
    "msvs_settings": {
      "VCCLCompilerTool": {
        "ExceptionHandling": 1,
        "AdditionalOptions": ["/utf-8", "/guard:cf", "/sdl"]
      },
      "VCLinkerTool": {"AdditionalOptions": ["/guard:cf"]}
    },
    "conditions": [
      ["OS=='win'", {
        "defines": ["WIN32_LEAN_AND_MEAN", "NOMINMAX", "UNICODE", "_UNICODE", "_HAS_EXCEPTIONS=1"],
        "sources": ["<@(common_win_sources)", "<@(sysident_win_sources)", "<@(registry_win_sources)",
                    "<@(sysident_ext_win_sources)", "<@(registry_ext_win_sources)"],
        "libraries": ["wbemuuid.lib", "ole32.lib", "oleaut32.lib", "iphlpapi.lib", "advapi32.lib"]
      }],
      ["OS=='linux'", {
        # `winsys check` reads the files of the store, which exists only where there is no
        # registry.
        "sources": [
          "<@(common_linux_sources)", "<@(sysident_linux_sources)", "<@(registry_hive_sources)",
          "<@(sysident_ext_linux_sources)", "<@(registry_linux_sources)",
          "<@(registry_ext_linux_sources)", "<@(addon_linux_sources)"
        ],
        "cflags": ["-fstack-protector-strong"],
        "ldflags": ["-Wl,-z,relro,-z,now"],
        "configurations": {
          # Fortification needs an optimised build; -U first, as some compilers define it already.
          "Release": {"cflags": ["-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=2"]}
        }
      }],
      ["OS!='win' and OS!='linux'", {
        # No implementation here: nothing is built and the build succeeds, so that npm rebuild
        # and @electron/rebuild pass on a developer's Mac. Requiring an entry there throws
        # ERR_WINSYS_UNSUPPORTED_PLATFORM, and isSupported() says false.
        "type": "none",
        "sources/": [["exclude", "."]]
      }]
    ]
  }]
}
