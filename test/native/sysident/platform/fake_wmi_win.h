// Scripted stand-ins for the WMI objects behind the firmware query: a locator that COM hands out
// for CLSID_WbemLocator, its services with their proxy security, an enumerator and Win32_BIOS
// instances. Each answers with the statuses a test gives it and records what it was asked. A test
// owns the objects; each counts the references handed out, so a test can see that all of them
// were released.
#pragma once

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <wbemidl.h>
// clang-format on

#include <string>
#include <utility>
#include <vector>

namespace winsys::sysident::fake_wmi {

// IUnknown for one interface. The owner outlives every reference, so the last Release deletes
// nothing.
template <typename Interface>
class Counted : public Interface {
 public:
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
    } else {
      *out = OtherInterface(iid);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  // References handed out and not yet released.
  ULONG references() const { return references_; }

 protected:
  Counted() = default;
  virtual void* OtherInterface(REFIID) { return nullptr; }

 private:
  ULONG references_ = 0;
};

// What one instance's Get("SerialNumber") gives: a status and, on success, a value.
struct Property {
  HRESULT status = S_OK;
  VARTYPE type = VT_EMPTY;
  std::u16string text;  // VT_BSTR
  LONG number = 0;      // VT_I4
};
Property Text(std::u16string text);
Property Number(LONG number);
Property Null();
Property GetFails(HRESULT status);

class Instance : public Counted<IWbemClassObject> {
 public:
  explicit Instance(Property property) : property_(std::move(property)) {}

  // The property names that Get was asked for.
  std::vector<std::u16string> properties_read;

  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type,
                                LONG* flavor) override;

  HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override;
  HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override;
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override;
  HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override;
  HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override;
  HRESULT STDMETHODCALLTYPE EndEnumeration() override;
  HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override;
  HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override;
  HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override;
  HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override;
  HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override;
  HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override;
  HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override;
  HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**,
                                      IWbemClassObject**) override;
  HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override;
  HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override;
  HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**,
                                       IWbemClassObject**) override;
  HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override;
  HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override;
  HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override;

 private:
  Property property_;
};

// One answer of IEnumWbemClassObject::Next: its status and the object it hands out, if any
// (also with a failing status, as a careless enumerator might).
struct NextAnswer {
  HRESULT status = WBEM_S_FALSE;
  Instance* object = nullptr;
};

class Enumerator : public Counted<IEnumWbemClassObject> {
 public:
  // Answered in order; a call beyond the script ends the list.
  explicit Enumerator(std::vector<NextAnswer> answers) : answers_(std::move(answers)) {}

  struct NextCall {
    LONG timeout;
    ULONG count;
  };
  std::vector<NextCall> next_calls;

  HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                                 ULONG* returned) override;

  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override;
  HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override;

 private:
  std::vector<NextAnswer> answers_;
};

// The arguments of one CoSetProxyBlanket, as COM passes them to the services' IClientSecurity.
struct Blanket {
  DWORD authentication_service;
  DWORD authorization_service;
  const OLECHAR* server_principal;
  DWORD authentication_level;
  DWORD impersonation_level;
  void* authentication_info;
  DWORD capabilities;
};

class Services : public Counted<IWbemServices> {
 public:
  // CreateInstanceEnum gives `enumerate_status`, and `enumerator` (if any) with any status.
  Services(HRESULT enumerate_status, Enumerator* enumerator, HRESULT blanket_status = S_OK)
      : enumerate_status_(enumerate_status),
        enumerator_(enumerator),
        security_(*this, blanket_status) {}

  struct EnumerateCall {
    std::u16string class_name;
    LONG flags;
    IWbemContext* context;
  };
  std::vector<EnumerateCall> enumerate_calls;
  std::vector<Blanket> blankets;

  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR class_name, LONG flags,
                                               IWbemContext* context,
                                               IEnumWbemClassObject** enumerator) override;

  HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                          IWbemCallResult**) override;
  HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override;
  HRESULT STDMETHODCALLTYPE GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**,
                                      IWbemCallResult**) override;
  HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*,
                                           IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*,
                                     IWbemCallResult**) override;
  HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*,
                                          IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*,
                                        IWbemCallResult**) override;
  HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*,
                                             IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*,
                                            IEnumWbemClassObject**) override;
  HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*,
                                                 IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*,
                                        IWbemCallResult**) override;
  HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*,
                                             IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*,
                                           IWbemCallResult**) override;
  HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*,
                                                IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*,
                                                    IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                      IEnumWbemClassObject**) override;
  HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                           IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                  IEnumWbemClassObject**) override;
  HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                       IWbemObjectSink*) override;
  HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*,
                                       IWbemClassObject*, IWbemClassObject**,
                                       IWbemCallResult**) override;
  HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                            IWbemClassObject*, IWbemObjectSink*) override;

 private:
  // CoSetProxyBlanket reaches the proxy through this interface; it shares the services' count.
  class Security : public IClientSecurity {
   public:
    Security(Services& services, HRESULT blanket_status)
        : services_(services), blanket_status_(blanket_status) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      return services_.QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return services_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return services_.Release(); }
    HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown* proxy, DWORD authentication_service,
                                         DWORD authorization_service, OLECHAR* server_principal,
                                         DWORD authentication_level, DWORD impersonation_level,
                                         void* authentication_info, DWORD capabilities) override;
    HRESULT STDMETHODCALLTYPE QueryBlanket(IUnknown*, DWORD*, DWORD*, OLECHAR**, DWORD*, DWORD*,
                                           void**, DWORD*) override;
    HRESULT STDMETHODCALLTYPE CopyProxy(IUnknown*, IUnknown**) override;

   private:
    Services& services_;
    HRESULT blanket_status_;
  };

  void* OtherInterface(REFIID iid) override;

  HRESULT enumerate_status_;
  Enumerator* enumerator_;
  Security security_;
};

class Locator : public Counted<IWbemLocator> {
 public:
  // ConnectServer gives `connect_status`, and `services` (if any) with any status.
  Locator(HRESULT connect_status, Services* services)
      : connect_status_(connect_status), services_(services) {}

  std::vector<std::u16string> namespaces;  // the namespace path of each ConnectServer

  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR network_resource, const BSTR user,
                                          const BSTR password, const BSTR locale,
                                          LONG security_flags, const BSTR authority,
                                          IWbemContext* context, IWbemServices** services) override;

 private:
  HRESULT connect_status_;
  Services* services_;
};

// While it lives, CoCreateInstance(CLSID_WbemLocator) on this process gives `locator` instead of
// Wine's own, so that the whole firmware query runs against the fakes.
class LocatorRegistration {
 public:
  explicit LocatorRegistration(Locator& locator);
  LocatorRegistration(const LocatorRegistration&) = delete;
  LocatorRegistration& operator=(const LocatorRegistration&) = delete;
  ~LocatorRegistration();

  HRESULT status() const { return status_; }
  int locators_created() const { return factory_.created; }

 private:
  class Factory : public Counted<IClassFactory> {
   public:
    explicit Factory(Locator& locator) : locator_(locator) {}
    int created = 0;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

   private:
    Locator& locator_;
  };

  Factory factory_;
  DWORD cookie_ = 0;
  HRESULT status_;
};

}  // namespace winsys::sysident::fake_wmi
