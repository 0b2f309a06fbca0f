// Small bridges between C++ and the GObject C API: owned references, and
// the one way to connect signals (to a member function, or to a lambda
// guarded by its owner's lifetime).
#pragma once

#include <glib-object.h>

#include "scanner/base/main_loop.h"

#include <memory>
#include <tuple>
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

namespace detail {
template <typename T>
struct CallableSignature : CallableSignature<decltype(&T::operator())> {};
template <typename C, typename R, typename... A>
struct CallableSignature<R (C::*)(A...) const> {
  using type = R(A...);
};
template <typename C, typename R, typename... A>
struct CallableSignature<R (C::*)(A...)> {
  using type = R(A...);
};

template <typename Fn, typename Signature>
struct SignalClosure;
template <typename Fn, typename R, typename... A>
struct SignalClosure<Fn, R(A...)> {
  AliveWeak alive;
  Fn fn;
  static R call(A... args, gpointer data) {
    auto* self = static_cast<SignalClosure*>(data);
    if (!self->alive.lock()) return R();
    return self->fn(args...);
  }
  static void destroy(gpointer data, GClosure*) { delete static_cast<SignalClosure*>(data); }
};
}  // namespace detail

// Connects `signal` of `instance` to `fn`, a lambda that takes the signal's
// C arguments like the member above. The lambda is freed with the handler
// and is not called once `alive` has expired (its owner is gone), so it may
// capture the owner's `this`.
template <typename Fn>
gulong connect(gpointer instance, const char* signal, AliveWeak alive, Fn fn,
               GConnectFlags flags = GConnectFlags(0)) {
  using Closure = detail::SignalClosure<Fn, typename detail::CallableSignature<Fn>::type>;
  return g_signal_connect_data(instance, signal, G_CALLBACK(&Closure::call), new Closure{std::move(alive), std::move(fn)},
                               &Closure::destroy, flags);
}

}  // namespace scanner
