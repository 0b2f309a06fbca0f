// Small bridges between C++ and the GObject C API: owned references and
// signals connected to member functions.
#pragma once

#include <glib-object.h>

#include "scanner/base/main_loop.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace scanner {

// An owned GObject reference (unref on destruction).
template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Adopts a full reference.
  explicit GObjectPtr(T* adopt) : ptr_(adopt) {}
  GObjectPtr(const GObjectPtr& o) : ptr_(o.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GObjectPtr(GObjectPtr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(ptr_, o.ptr_);
    return *this;
  }
  ~GObjectPtr() {
    if (ptr_) g_object_unref(ptr_);
  }
  // Takes a new reference to a borrowed object.
  static GObjectPtr ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }
  T* get() const { return ptr_; }
  T* release() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

namespace detail {
template <auto Method>
struct SignalTrampoline;

template <typename C, typename R, typename... A, R (C::*Method)(A...)>
struct SignalTrampoline<Method> {
  static R call(A... args, gpointer self) { return (static_cast<C*>(self)->*Method)(args...); }
};
}  // namespace detail

// Connects `signal` of `instance` to a member function of `self`. The member
// takes the signal's C arguments, the emitting instance first, without the
// trailing user data: for "clicked", void on_x(GtkButton*).
template <auto Method, typename C>
gulong connect(gpointer instance, const char* signal, C* self) {
  return g_signal_connect(instance, signal, G_CALLBACK(&detail::SignalTrampoline<Method>::call), self);
}
template <auto Method, typename C>
gulong connect_after(gpointer instance, const char* signal, C* self) {
  return g_signal_connect_after(instance, signal, G_CALLBACK(&detail::SignalTrampoline<Method>::call), self);
}

}  // namespace scanner
