// The addons' delay-load hook in hosts with and without Node-API. This suite's own executable
// exports none; beside it are a stand-in libnode.dll and a stand-in host executable that export
// Node-API and count the calls that reach them, and a stand-in addon linked as the real ones are.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <delayimp.h>  // needs windows.h first
// clang-format on

#include <memory>
#include <string>
#include <type_traits>

#include "common/delay_load_stand_ins/host_exit_codes.h"

namespace {

struct FreeModule {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule>;

// Found beside this executable, which the loader searches first.
Module Load(const wchar_t* name) { return Module(LoadLibraryW(name)); }

FARPROC NotifyPreLoadLibrary(const char* dll) {
  DelayLoadInfo info{};
  info.cb = sizeof(info);
  info.szDll = dll;
  return __pfnDliNotifyHook2(dliNotePreLoadLibrary, &info);
}

template <typename Function>
Function* Export(const Module& module, const char* name) {
  // Through the generic function pointer type, which any function pointer converts to unwarned.
  using Generic = void (*)();
  return reinterpret_cast<Function*>(reinterpret_cast<Generic>(GetProcAddress(module.get(), name)));
}

std::wstring BesideThisExecutable(const std::wstring& name) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

// The stand-in host's exit code, or -1 when it could not be run or did not end within a minute.
int RunHost(const std::wstring& argument) {
  const std::wstring program = BesideThisExecutable(L"stand_in_host.exe");
  std::wstring command = L"\"" + program + L"\" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  DWORD exit_code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &exit_code);
  } else {
    TerminateProcess(process.hProcess, exit_code);
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}

TEST(DelayLoadHook, AnswersNodeExeWithTheModuleThatExportsNodeApi) {
  ASSERT_EQ(GetProcAddress(GetModuleHandleW(nullptr), "napi_module_register"), nullptr);
  ASSERT_EQ(GetModuleHandleW(L"libnode.dll"), nullptr);
  // Not this executable, which lacks Node-API: the helper's first call through it would fail.
  EXPECT_EQ(NotifyPreLoadLibrary("node.exe"), nullptr);

  const Module libnode = Load(L"libnode.dll");
  ASSERT_NE(libnode, nullptr);
  EXPECT_EQ(NotifyPreLoadLibrary("node.exe"), reinterpret_cast<FARPROC>(libnode.get()));
  EXPECT_EQ(NotifyPreLoadLibrary("NODE.EXE"), reinterpret_cast<FARPROC>(libnode.get()));
  EXPECT_EQ(NotifyPreLoadLibrary("kernel32.dll"), nullptr);
}

TEST(DelayLoadHook, AnAddonDoesNotLoadWhereNoModuleExportsNodeApi) {
  SetLastError(ERROR_SUCCESS);
  const Module addon = Load(L"stand_in_addon.node");
  EXPECT_EQ(addon, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
}

TEST(DelayLoadHook, AnAddonCallsLibnodeWhenTheHostDoesNotExportNodeApi) {
  const Module libnode = Load(L"libnode.dll");
  ASSERT_NE(libnode, nullptr);
  const Module addon = Load(L"stand_in_addon.node");
  ASSERT_NE(addon, nullptr);
  const auto call = Export<void()>(addon, "CallNodeApi");
  const auto calls = Export<int()>(libnode, "StandInCalls");
  ASSERT_NE(call, nullptr);
  ASSERT_NE(calls, nullptr);
  call();
  EXPECT_EQ(calls(), 1);
}

TEST(DelayLoadHook, AnAddonCallsAHostThatExportsNodeApiEvenBesideLibnode) {
  EXPECT_EQ(RunHost(L""), delay_load_stand_ins::kReachedHost);
  EXPECT_EQ(RunHost(L"with-libnode"), delay_load_stand_ins::kReachedHost);
}

}  // namespace
