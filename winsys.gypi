# The one binary, for node-gyp: sources chosen per OS (`conditions`). Included by binding.gyp
# (this checkout's build) and build-from-source/binding.gyp (a user's build of the installed
# package); paths here are relative to this file.
{
  "targets": [{
    # One binary holds both addons (and on Linux the store checker): common/module.cc joins them.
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
      "common/module.cc",
      "common/text.cc",
      "common/debug_log.cc",
      "common/script_values.cc",
      "common/script_promise.cc",
      "sysident/sysident.cc",
      "sysident/disk_serial.cc",
      "sysident/bios_serial.cc",
      "sysident/mac_address.cc",
      "registry/registry.cc",
      "registry/paths.cc",
      "registry/values.cc",
      "registry/enumerate.cc"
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
        "sources": [
          "common/text_win.cc",
          "common/debug_log_win.cc",
          "sysident/platform_win.cc",
          "registry/platform_win.cc"
        ],
        "libraries": ["wbemuuid.lib", "ole32.lib", "oleaut32.lib", "iphlpapi.lib", "advapi32.lib"]
      }],
      ["OS=='linux'", {
        "sources": [
          "common/text_posix.cc",
          "common/debug_log_posix.cc",
          "common/utf_codec.cc",
          "sysident/platform_linux.cc",
          "registry/hive.cc",
          "registry/hive_parser.cc",
          "registry/hive_writer.cc",
          "registry/store_paths_posix.cc",
          "registry/store_folder_posix.cc",
          "registry/store_cache_posix.cc",
          "registry/store_lock_posix.cc",
          "registry/store_replace_posix.cc",
          "registry/store_posix.cc",
          "registry/platform_posix.cc",
          # `winsys check` reads the files of the store, which exists only where there is no
          # registry.
          "registry/storecheck.cc",
          "registry/hive_check.cc"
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
