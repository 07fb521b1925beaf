// The Win32 steps behind the firmware and adapter queries of platform.h, declared so that the
// tests under Wine can run them one at a time.
#pragma once

#include <wbemidl.h>
#include <windows.h>

#include <optional>
#include <string>

#include "common/win32_raii.h"
#include "sysident/platform.h"

namespace winsys::sysident::platform {

// Each step takes the `detail` of platform.h: when given, it receives the step that failed and
// its HRESULT, and for an instance without a serial, why.

// Connects `services` to root\cimv2 with its proxy security set. On false it is null. The
// connection belongs to one firmware query on the calling thread: nothing module-wide holds it,
// so threads that load the addon never share one.
bool ConnectWmi(win32::ComPtr<IWbemServices>& services, std::string* detail = nullptr);

// Reports the SerialNumber of every Win32_BIOS instance through the connected `services`. False
// when the enumeration cannot be made or fails part-way.
bool CollectBiosSerials(IWbemServices& services, const FirmwareSerialSink& on_serial,
                        std::string* detail = nullptr);

// The object's SerialNumber as a string, or nullopt when it is null or cannot be read.
std::optional<std::u16string> ReadSerialNumberProperty(IWbemClassObject& object,
                                                       std::string* detail = nullptr);

// Converts a property value in place to VT_BSTR and gives its whole string; nullopt for VT_NULL
// or a value that does not convert.
std::optional<std::u16string> SerialNumberText(VARIANT& value, std::string* detail = nullptr);

// Fills a FormatMessageW pattern with numbered inserts, each passed as one DWORD_PTR. Empty when
// the system allocates no text.
std::u16string FormatMessageString(const wchar_t* pattern, ...);

}  // namespace winsys::sysident::platform
