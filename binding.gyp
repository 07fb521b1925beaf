{
  "target_defaults": {
    # node-addon-api with C++ exceptions: it sets the compiler's exception switches and, on MSVC,
    # _HAS_EXCEPTIONS to match. The C++ standard is node-gyp's own for the Node.js in use.
    "dependencies": ["<!(node -p \"require('node-addon-api').targets\"):node_addon_api_except"],
    "include_dirs": ["."],
    "defines": ["NAPI_VERSION=8", "NODE_ADDON_API_DISABLE_DEPRECATED"],
    "msvs_settings": {
      "VCCLCompilerTool": {"AdditionalOptions": ["/utf-8"]}
    },
    "conditions": [
      ["OS=='win'", {
        "defines": ["WIN32_LEAN_AND_MEAN", "NOMINMAX", "UNICODE", "_UNICODE"],
        "sources": ["common/text_win.cc", "common/debug_log_win.cc"]
      }, {
        "sources": ["common/text_posix.cc", "common/utf_codec.cc", "common/debug_log_posix.cc"]
      }]
    ],
    "sources": ["common/text.cc", "common/script_values.cc", "common/debug_log.cc"]
  },
  "targets": [
    {
      "target_name": "sysident",
      "sources": [
        "sysident/sysident.cc",
        "sysident/disk_serial.cc",
        "sysident/bios_serial.cc",
        "sysident/mac_address.cc"
      ],
      "conditions": [
        ["OS=='win'", {
          "sources": ["sysident/platform_win.cc"],
          "libraries": ["wbemuuid.lib", "ole32.lib", "oleaut32.lib", "iphlpapi.lib", "advapi32.lib"]
        }, {
          "sources": ["sysident/platform_linux.cc"]
        }]
      ]
    },
    {
      "target_name": "registry",
      "sources": [
        "registry/registry.cc",
        "registry/paths.cc",
        "registry/values.cc",
        "registry/enumerate.cc"
      ],
      "conditions": [
        ["OS=='win'", {
          "sources": ["registry/platform_win.cc"],
          "libraries": ["advapi32.lib"]
        }, {
          "sources": ["registry/hive.cc", "registry/hive_parser.cc", "registry/hive_writer.cc",
                      "registry/hive_check.cc", "registry/store_paths_posix.cc", "registry/store_folder_posix.cc",
                      "registry/store_cache_posix.cc", "registry/store_lock_posix.cc",
                      "registry/store_replace_posix.cc", "registry/store_posix.cc",
                      "registry/platform_posix.cc"]
        }]
      ]
    }
  ],
  "conditions": [
    # `winsys check` reads the files of the store, which exists only where there is no registry.
    ["OS!='win'", {
      "targets": [{
        "target_name": "storecheck",
        "sources": [
          "registry/storecheck.cc",
          "registry/hive_check.cc",
          "registry/hive.cc",
          "registry/hive_parser.cc",
          "registry/hive_writer.cc",
          "registry/store_paths_posix.cc",
          "registry/store_folder_posix.cc",
          "registry/store_cache_posix.cc",
          "registry/store_lock_posix.cc",
          "registry/store_replace_posix.cc",
          "registry/store_posix.cc"
        ]
      }]
    }]
  ]
}
