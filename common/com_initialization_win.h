// COM on the calling thread for as long as the owner lives. Each CoInitialize or CoInitializeEx
// that succeeds (S_OK, or S_FALSE when the thread was initialised already) counts, and the thread
// keeps COM until every one of them is balanced by a CoUninitialize on that same thread; one that
// fails (RPC_E_CHANGED_MODE: the thread has the other apartment model) must not be balanced.
#pragma once

#include <objbase.h>

namespace winsys::win32 {

class ComInitialization {
 public:
  // Takes the result of a CoInitialize or CoInitializeEx that the caller has just made on this
  // thread, so that the call itself stays in sight where it is made.
  explicit ComInitialization(HRESULT result) : result_(result) {}
  ComInitialization(const ComInitialization&) = delete;
  ComInitialization& operator=(const ComInitialization&) = delete;
  ~ComInitialization() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace winsys::win32
