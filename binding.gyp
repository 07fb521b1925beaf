{
  "target_defaults": {
    "include_dirs": ["<!(node -e \"require('nan')\")", "."],
    "cflags_cc!": ["-fno-exceptions"],
    "msvs_settings": {
      "VCCLCompilerTool": {"ExceptionHandling": 1, "AdditionalOptions": ["/std:c++17", "/utf-8"]}
    },
    "conditions": [
      ["OS=='win'", {
        "defines": ["WIN32_LEAN_AND_MEAN", "NOMINMAX", "UNICODE", "_UNICODE"],
        "sources": ["common/text_win.cc"]
      }, {
        "sources": ["common/text_posix.cc", "common/utf_codec.cc"]
      }]
    ],
    "sources": ["common/text.cc", "common/script_values.cc"]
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
          "sources": ["registry/hive.cc", "registry/store_posix.cc", "registry/platform_posix.cc"]
        }]
      ]
    }
  ]
}
