// The Windows sources of machine identifiers: the storage driver, WMI and the IP helper.
#include "sysident/platform_win.h"

// The IP helper's types need winsock2.h before them.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <wbemidl.h>
#include <winioctl.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/debug_log.h"
#include "common/win32_raii.h"
#include "sysident/platform.h"

namespace winsys::sysident::platform {
namespace {

constexpr UINT kSystemDirectoryBufferSize = 260;

constexpr ULONG kAdapterQueryFamily = AF_UNSPEC;
constexpr ULONG kAdapterQueryFlags = GAA_FLAG_INCLUDE_PREFIX;

constexpr DWORD kFormatFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING;
static_assert(kFormatFlags == 0x0500);
constexpr wchar_t kHardwareAddressPattern[] = L"%1!02x!:%2!02x!:%3!02x!:%4!02x!:%5!02x!:%6!02x!";

static_assert(CLSCTX_ALL == 23);
static_assert(RPC_C_AUTHN_WINNT == 10 && RPC_C_AUTHZ_NONE == 0 && RPC_C_AUTHN_LEVEL_CALL == 3 &&
              RPC_C_IMP_LEVEL_IMPERSONATE == 3 && EOAC_NONE == 0);
constexpr long kEnumerationFlags = WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY;
static_assert(kEnumerationFlags == 48);

// The sources as reports name them.
constexpr char kAdapterQuery[] = "GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX)";
constexpr char kNamespace[] = "root\\cimv2";
constexpr char kFirmwareClass[] = "Win32_BIOS";
constexpr char kNoMemoryForText[] = "SysAllocString: out of memory";

// Adds one more reason to a report's detail.
void AppendDetail(std::string& detail, std::string_view reason) {
  if (!detail.empty()) detail += "; ";
  detail += reason;
}

}  // namespace

bool QuerySystemDiskDescriptor(DescriptorBuffer& descriptor, std::string* detail) {
  std::array<char, kSystemDirectoryBufferSize> system_directory{};
  const UINT length = GetSystemDirectoryA(system_directory.data(), kSystemDirectoryBufferSize);
  if (length == 0 || length >= kSystemDirectoryBufferSize) {
    if (detail) {
      *detail = debug::Line(
          {"GetSystemDirectoryA",
           length == 0 ? debug::DescribeSystemError(GetLastError())
                       : "the path needs " + std::to_string(length) + " bytes, more than 260"});
    }
    return false;
  }

  // Only the drive letter matters: the volume device of the system directory's drive.
  const std::string device_path = std::string("\\\\.\\") + system_directory[0] + ":";
  win32::UniqueHandle device(CreateFileA(device_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device) {
    if (detail) {
      *detail = debug::Line(
          {debug::Quote(device_path), "CreateFileA", debug::DescribeSystemError(GetLastError())});
    }
    return false;
  }

  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  DWORD returned = 0;
  const BOOL queried =
      DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query),
                      descriptor.data(), static_cast<DWORD>(descriptor.size()), &returned, nullptr);
  const DWORD query_error = queried ? ERROR_SUCCESS : GetLastError();
  device.reset();
  if (detail) {
    *detail = queried ? debug::Quote(device_path)
                      : debug::Line({debug::Quote(device_path), "IOCTL_STORAGE_QUERY_PROPERTY",
                                     debug::DescribeSystemError(query_error)});
  }
  return queried != FALSE;
}

// ---- Network adapters ----

AdapterQueryStatus QueryAdapterAddresses(uint32_t& query_size, std::vector<AdapterRecord>& records,
                                         std::string* detail) {
  // operator new aligns the block for the records' pointers and 64-bit fields.
  std::vector<unsigned char> block(query_size);
  auto* const first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(block.data());
  ULONG size = query_size;
  const ULONG status =
      GetAdaptersAddresses(kAdapterQueryFamily, kAdapterQueryFlags, nullptr, first, &size);
  if (detail) {
    *detail = status == NO_ERROR || status == ERROR_BUFFER_OVERFLOW
                  ? kAdapterQuery
                  : debug::Line({kAdapterQuery, debug::DescribeSystemError(status)});
  }
  if (status == ERROR_BUFFER_OVERFLOW) {
    query_size = size;
    return AdapterQueryStatus::kBufferTooSmall;
  }
  if (status != NO_ERROR) return AdapterQueryStatus::kFailed;

  records.clear();
  for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter != nullptr; adapter = adapter->Next) {
    AdapterRecord record;
    std::copy_n(adapter->PhysicalAddress, record.physical_address.size(),
                record.physical_address.begin());
    record.physical_address_length = adapter->PhysicalAddressLength;
    records.push_back(record);
  }
  return AdapterQueryStatus::kOk;
}

std::u16string FormatMessageString(const wchar_t* pattern, ...) {
  va_list inserts;
  va_start(inserts, pattern);
  wchar_t* allocated = nullptr;
  FormatMessageW(kFormatFlags, pattern, 0, 0, reinterpret_cast<wchar_t*>(&allocated), 0, &inserts);
  va_end(inserts);
  const win32::UniqueLocalMemory<wchar_t> text(allocated);
  if (!text) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(text.get()));
}

std::u16string FormatHardwareAddress(const std::array<uint8_t, 8>& address) {
  return FormatMessageString(kHardwareAddressPattern, static_cast<DWORD_PTR>(address[0]),
                             static_cast<DWORD_PTR>(address[1]), static_cast<DWORD_PTR>(address[2]),
                             static_cast<DWORD_PTR>(address[3]), static_cast<DWORD_PTR>(address[4]),
                             static_cast<DWORD_PTR>(address[5]));
}

// ---- Firmware ----

bool ConnectWmi(win32::ComPtr<IWbemServices>& services, std::string* detail) {
  win32::ComPtr<IWbemLocator> locator;
  const bool connected = [&] {
    const HRESULT created = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_ALL,
                                             IID_IWbemLocator, locator.ReceiveVoid());
    if (FAILED(created)) {
      if (detail) {
        *detail =
            debug::Line({"CoCreateInstance(CLSID_WbemLocator)", debug::DescribeHresult(created)});
      }
      return false;
    }
    services.Reset();
    HRESULT status;
    {
      const win32::UniqueBstr namespace_path(L"root\\cimv2");
      // Without the text the call is not made.
      if (!namespace_path) {
        if (detail) *detail = kNoMemoryForText;
        return false;
      }
      status = locator->ConnectServer(namespace_path.get(), nullptr, nullptr, nullptr, 0, nullptr,
                                      nullptr, services.Receive());
    }
    if (FAILED(status)) {
      if (detail) {
        *detail = debug::Line(
            {kNamespace, "IWbemLocator::ConnectServer", debug::DescribeHresult(status)});
      }
      return false;
    }
    const HRESULT secured =
        CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                          RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(secured)) {
      if (detail) {
        *detail = debug::Line({kNamespace, "CoSetProxyBlanket", debug::DescribeHresult(secured)});
      }
      return false;
    }
    return true;
  }();
  if (!connected) services.Reset();
  return connected;
}

bool CollectBiosSerials(IWbemServices& services, const FirmwareSerialSink& on_serial,
                        std::string* detail) {
  win32::ComPtr<IEnumWbemClassObject> enumerator;
  HRESULT status;
  {
    const win32::UniqueBstr class_name(L"Win32_BIOS");
    if (!class_name) {
      if (detail) *detail = kNoMemoryForText;
      return false;
    }
    status = services.CreateInstanceEnum(class_name.get(), kEnumerationFlags, nullptr,
                                         enumerator.Receive());
  }
  if (FAILED(status) || !enumerator) {
    if (detail) {
      *detail = debug::Line(
          {kFirmwareClass, "IWbemServices::CreateInstanceEnum", debug::DescribeHresult(status)});
    }
    return false;
  }

  for (size_t instance = 1;; ++instance) {
    win32::ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    const HRESULT next = enumerator->Next(WBEM_INFINITE, 1, object.Receive(), &returned);
    if (FAILED(next)) {
      if (detail) {
        AppendDetail(*detail, debug::Line({kFirmwareClass, "IEnumWbemClassObject::Next",
                                           debug::DescribeHresult(next)}));
      }
      return false;
    }
    // A positive status (WBEM_S_FALSE) ends the enumeration; so would a success without object.
    if (next != WBEM_S_NO_ERROR || !object) return true;
    std::string why;
    const std::optional<std::u16string> serial =
        ReadSerialNumberProperty(*object.get(), detail ? &why : nullptr);
    if (detail && !serial)
      AppendDetail(*detail, "instance " + std::to_string(instance) + ": " + why);
    on_serial(serial);
  }
}

std::optional<std::u16string> ReadSerialNumberProperty(IWbemClassObject& object,
                                                       std::string* detail) {
  win32::UniqueVariant value;
  const HRESULT got = object.Get(L"SerialNumber", 0, value.get(), nullptr, nullptr);
  if (FAILED(got)) {
    if (detail) {
      *detail = debug::Line({"IWbemClassObject::Get(SerialNumber)", debug::DescribeHresult(got)});
    }
    return std::nullopt;
  }
  return SerialNumberText(*value.get(), detail);
}

std::optional<std::u16string> SerialNumberText(VARIANT& value, std::string* detail) {
  if (V_VT(&value) == VT_NULL) {
    if (detail) *detail = "SerialNumber is null";
    return std::nullopt;
  }
  if (const HRESULT changed = VariantChangeType(&value, &value, 0, VT_BSTR); FAILED(changed)) {
    if (detail) {
      *detail = debug::Line({"VariantChangeType(VT_BSTR)", debug::DescribeHresult(changed)});
    }
    return std::nullopt;
  }
  const BSTR text = V_BSTR(&value);
  if (text == nullptr) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

bool EnumerateFirmwareSerialNumbers(const FirmwareSerialSink& on_serial, std::string* detail) {
  // One query at a time in the process: an in-process WMI provider need not be safe for
  // concurrent clients. Wine's is not: with four workers asking at once, a serial came back as
  // the bytes of freed memory about once in 25 runs.
  static std::mutex one_query_at_a_time;
  const std::lock_guard<std::mutex> guard(one_query_at_a_time);
  // Every query connects anew, and the connection ends with it on every path.
  win32::ComPtr<IWbemServices> services;
  return ConnectWmi(services, detail) && CollectBiosSerials(*services.get(), on_serial, detail);
}

}  // namespace winsys::sysident::platform
