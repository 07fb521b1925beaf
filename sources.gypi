{
  "variables": {
    "winsys_sources_note": "The one list of the product's sources, read by binding.gyp (node-gyp) and by CMakeLists.txt with string(JSON), so it stays plain JSON.",
    "common_sources": ["common/text.cc", "common/utf_codec.cc", "common/debug_log.cc",
                       "common/call_start.cc", "common/own_threads.cc"],
    "common_win_sources": ["common/text_win.cc", "common/debug_log_win.cc"],
    "common_linux_sources": ["common/text_posix.cc", "common/debug_log_posix.cc"],
    "sysident_core_sources": ["sysident/disk_serial.cc", "sysident/bios_serial.cc",
                              "sysident/mac_address.cc"],
    "sysident_win_sources": ["sysident/platform_win.cc"],
    "sysident_linux_sources": ["sysident/platform_linux_disk.cc",
                               "sysident/platform_linux_firmware.cc",
                               "sysident/platform_linux_adapters.cc"],
    "registry_core_sources": ["registry/paths.cc", "registry/values.cc", "registry/enumerate.cc"],
    "registry_hive_sources": ["registry/hive/hive.cc", "registry/hive/parser.cc",
                              "registry/hive/writer.cc"],
    "registry_win_sources": ["registry/platform_win.cc"],
    "registry_linux_sources": ["registry/store/check_posix.cc", "registry/store/paths_posix.cc",
                               "registry/store/folder_posix.cc", "registry/store/cache_posix.cc",
                               "registry/store/lock_posix.cc", "registry/store/replace_posix.cc",
                               "registry/store/store_posix.cc", "registry/platform_posix.cc"],
    "addon_sources": ["addon/module.cc", "common/script_values.cc", "common/script_promise.cc",
                      "common/script_work.cc",
                      "sysident/sysident.cc", "registry/registry.cc"],
    "addon_linux_sources": ["registry/storecheck.cc"],
    "addon_mingw_sources": ["common/delay_load_hook_mingw.cc"]
  }
}
