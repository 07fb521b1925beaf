// Owners for the Win32 handles and allocations that the platform layers take from the system.
#pragma once

// clang-format off
#include <windows.h>  // oleauto.h needs its types first
#include <oleauto.h>
// clang-format on

#include <memory>
#include <type_traits>
#include <utility>

namespace winsys::win32 {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// Holds a kernel handle; INVALID_HANDLE_VALUE and null both mean "none".
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  HANDLE get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() { handle_.reset(); }

 private:
  std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser> handle_;
};

struct RegistryKeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
// An open registry key.
using UniqueRegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

// A wait object of the Windows thread pool. Going, it stops the wait, waits for a callback that
// is running (so it must not go from its own callback) and closes the object.
class UniqueThreadpoolWait {
 public:
  explicit UniqueThreadpoolWait(PTP_WAIT wait) : wait_(wait) {}
  UniqueThreadpoolWait(const UniqueThreadpoolWait&) = delete;
  UniqueThreadpoolWait& operator=(const UniqueThreadpoolWait&) = delete;
  ~UniqueThreadpoolWait() {
    if (wait_ == nullptr) return;
    SetThreadpoolWait(wait_, nullptr, nullptr);
    WaitForThreadpoolWaitCallbacks(wait_, TRUE);
    CloseThreadpoolWait(wait_);
  }
  PTP_WAIT get() const { return wait_; }
  explicit operator bool() const { return wait_ != nullptr; }

 private:
  PTP_WAIT wait_;
};

struct LocalMemoryFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
// Memory that a system call allocated with LocalAlloc on the caller's behalf.
template <typename T>
using UniqueLocalMemory = std::unique_ptr<T, LocalMemoryFreer>;

// A reference to a COM interface, released when the owner goes.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { Reset(); }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For an out parameter: releases what is held and hands out the slot.
  Interface** Receive() {
    Reset();
    return &pointer_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  void Reset() {
    if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
  }

 private:
  Interface* pointer_ = nullptr;
};

// A BSTR from SysAllocString; null when the allocation failed.
class UniqueBstr {
 public:
  explicit UniqueBstr(const wchar_t* text) : text_(SysAllocString(text)) {}
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  ~UniqueBstr() { SysFreeString(text_); }
  BSTR get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  BSTR text_;
};

// A VARIANT set up empty and cleared on every path.
class UniqueVariant {
 public:
  UniqueVariant() { VariantInit(&value_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  ~UniqueVariant() { VariantClear(&value_); }
  VARIANT* get() { return &value_; }
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

}  // namespace winsys::win32
