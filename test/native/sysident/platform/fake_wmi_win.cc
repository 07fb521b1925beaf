#include "sysident/platform/fake_wmi_win.h"

#include <string>
#include <utility>

namespace winsys::sysident::fake_wmi {
namespace {

std::u16string Units(const wchar_t* text) {
  if (text == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

}  // namespace

Property Text(std::u16string text) { return {S_OK, VT_BSTR, std::move(text), 0}; }
Property Number(LONG number) { return {S_OK, VT_I4, {}, number}; }
Property Null() { return {S_OK, VT_NULL, {}, 0}; }
Property GetFails(HRESULT status) { return {status, VT_EMPTY, {}, 0}; }

// ---- Instance ----

HRESULT Instance::Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE*, LONG*) {
  properties_read.push_back(Units(name));
  if (FAILED(property_.status)) return property_.status;
  V_VT(value) = property_.type;
  if (property_.type == VT_BSTR) {
    V_BSTR(value) = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(property_.text.data()),
                                      static_cast<UINT>(property_.text.size()));
    if (V_BSTR(value) == nullptr) return E_OUTOFMEMORY;
  } else if (property_.type == VT_I4) {
    V_I4(value) = property_.number;
  }
  return property_.status;
}

// The firmware query asks an instance for nothing else.
HRESULT Instance::GetQualifierSet(IWbemQualifierSet**) { return E_NOTIMPL; }
HRESULT Instance::Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) { return E_NOTIMPL; }
HRESULT Instance::Delete(LPCWSTR) { return E_NOTIMPL; }
HRESULT Instance::GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) { return E_NOTIMPL; }
HRESULT Instance::BeginEnumeration(LONG) { return E_NOTIMPL; }
HRESULT Instance::Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) { return E_NOTIMPL; }
HRESULT Instance::EndEnumeration() { return E_NOTIMPL; }
HRESULT Instance::GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) { return E_NOTIMPL; }
HRESULT Instance::Clone(IWbemClassObject**) { return E_NOTIMPL; }
HRESULT Instance::GetObjectText(LONG, BSTR*) { return E_NOTIMPL; }
HRESULT Instance::SpawnDerivedClass(LONG, IWbemClassObject**) { return E_NOTIMPL; }
HRESULT Instance::SpawnInstance(LONG, IWbemClassObject**) { return E_NOTIMPL; }
HRESULT Instance::CompareTo(LONG, IWbemClassObject*) { return E_NOTIMPL; }
HRESULT Instance::GetPropertyOrigin(LPCWSTR, BSTR*) { return E_NOTIMPL; }
HRESULT Instance::InheritsFrom(LPCWSTR) { return E_NOTIMPL; }
HRESULT Instance::GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) {
  return E_NOTIMPL;
}
HRESULT Instance::PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) {
  return E_NOTIMPL;
}
HRESULT Instance::DeleteMethod(LPCWSTR) { return E_NOTIMPL; }
HRESULT Instance::BeginMethodEnumeration(LONG) { return E_NOTIMPL; }
HRESULT Instance::NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) {
  return E_NOTIMPL;
}
HRESULT Instance::EndMethodEnumeration() { return E_NOTIMPL; }
HRESULT Instance::GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) { return E_NOTIMPL; }
HRESULT Instance::GetMethodOrigin(LPCWSTR, BSTR*) { return E_NOTIMPL; }

// ---- Enumerator ----

HRESULT Enumerator::Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) {
  const size_t call = next_calls.size();
  next_calls.push_back({timeout, count});
  const NextAnswer answer = call < answers_.size() ? answers_[call] : NextAnswer{};
  *objects = nullptr;
  *returned = 0;
  if (answer.object != nullptr) {
    answer.object->AddRef();
    *objects = answer.object;
    *returned = 1;
  }
  return answer.status;
}

HRESULT Enumerator::Reset() { return E_NOTIMPL; }
HRESULT Enumerator::NextAsync(ULONG, IWbemObjectSink*) { return E_NOTIMPL; }
HRESULT Enumerator::Clone(IEnumWbemClassObject**) { return E_NOTIMPL; }
HRESULT Enumerator::Skip(LONG, ULONG) { return E_NOTIMPL; }

// ---- Services ----

HRESULT Services::CreateInstanceEnum(const BSTR class_name, LONG flags, IWbemContext* context,
                                     IEnumWbemClassObject** enumerator) {
  enumerate_calls.push_back({Units(class_name), flags, context});
  *enumerator = nullptr;
  if (enumerator_ != nullptr) {
    enumerator_->AddRef();
    *enumerator = enumerator_;
  }
  return enumerate_status_;
}

void* Services::OtherInterface(REFIID iid) {
  if (iid == IID_IClientSecurity) return static_cast<IClientSecurity*>(&security_);
  return nullptr;
}

HRESULT Services::Security::SetBlanket(IUnknown*, DWORD authentication_service,
                                       DWORD authorization_service, OLECHAR* server_principal,
                                       DWORD authentication_level, DWORD impersonation_level,
                                       void* authentication_info, DWORD capabilities) {
  services_.blankets.push_back({authentication_service, authorization_service, server_principal,
                                authentication_level, impersonation_level, authentication_info,
                                capabilities});
  return blanket_status_;
}
HRESULT Services::Security::QueryBlanket(IUnknown*, DWORD*, DWORD*, OLECHAR**, DWORD*, DWORD*,
                                         void**, DWORD*) {
  return E_NOTIMPL;
}
HRESULT Services::Security::CopyProxy(IUnknown*, IUnknown**) { return E_NOTIMPL; }

// The firmware query asks the services for nothing else.
HRESULT Services::OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                IWbemCallResult**) {
  return E_NOTIMPL;
}
HRESULT Services::CancelAsyncCall(IWbemObjectSink*) { return E_NOTIMPL; }
HRESULT Services::QueryObjectSink(LONG, IWbemObjectSink**) { return E_NOTIMPL; }
HRESULT Services::GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**,
                            IWbemCallResult**) {
  return E_NOTIMPL;
}
HRESULT Services::GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
  return E_NOTIMPL;
}
HRESULT Services::PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) {
  return E_NOTIMPL;
}
HRESULT Services::PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) {
  return E_NOTIMPL;
}
HRESULT Services::DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) {
  return E_NOTIMPL;
}
HRESULT Services::DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
  return E_NOTIMPL;
}
HRESULT Services::CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) {
  return E_NOTIMPL;
}
HRESULT Services::CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
  return E_NOTIMPL;
}
HRESULT Services::PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) {
  return E_NOTIMPL;
}
HRESULT Services::PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) {
  return E_NOTIMPL;
}
HRESULT Services::DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) {
  return E_NOTIMPL;
}
HRESULT Services::DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
  return E_NOTIMPL;
}
HRESULT Services::CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
  return E_NOTIMPL;
}
HRESULT Services::ExecQuery(const BSTR, const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) {
  return E_NOTIMPL;
}
HRESULT Services::ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
  return E_NOTIMPL;
}
HRESULT Services::ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                        IEnumWbemClassObject**) {
  return E_NOTIMPL;
}
HRESULT Services::ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                             IWbemObjectSink*) {
  return E_NOTIMPL;
}
HRESULT Services::ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                             IWbemClassObject**, IWbemCallResult**) {
  return E_NOTIMPL;
}
HRESULT Services::ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                  IWbemObjectSink*) {
  return E_NOTIMPL;
}

// ---- Locator and its registration ----

HRESULT Locator::ConnectServer(const BSTR network_resource, const BSTR, const BSTR, const BSTR,
                               LONG, const BSTR, IWbemContext*, IWbemServices** services) {
  namespaces.push_back(Units(network_resource));
  *services = nullptr;
  if (services_ != nullptr) {
    services_->AddRef();
    *services = services_;
  }
  return connect_status_;
}

HRESULT LocatorRegistration::Factory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  ++created;
  return locator_.QueryInterface(iid, out);
}

LocatorRegistration::LocatorRegistration(Locator& locator)
    : factory_(locator),
      status_(CoRegisterClassObject(CLSID_WbemLocator, &factory_, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_)) {}

LocatorRegistration::~LocatorRegistration() {
  if (SUCCEEDED(status_)) CoRevokeClassObject(cookie_);
}

}  // namespace winsys::sysident::fake_wmi
