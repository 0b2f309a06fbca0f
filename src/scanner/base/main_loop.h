// Handing work to the main loop from any thread, and the token that lets
// late callbacks find out that their owner is gone.
#pragma once

#include <glib.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace scanner {

// Runs `fn` once on the main loop (an idle callback at default idle
// priority). Safe to call from any thread.
template <typename Fn>
void run_on_main(Fn&& fn) {
  using F = std::decay_t<Fn>;
  auto* heap = new F(std::forward<Fn>(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<F*>(data); });
}

// A token that an owner drops when it dies; callbacks queued by workers hold
// a weak reference and do nothing once the owner is gone.
using AliveToken = std::shared_ptr<int>;
using AliveWeak = std::weak_ptr<int>;
inline AliveToken make_alive_token() { return std::make_shared<int>(0); }

// What a worker holds to hand results back to an owner on the main loop:
// post() runs the callable there, or drops it once the owner is gone.
class Handoff {
 public:
  Handoff() = default;
  explicit Handoff(AliveWeak alive) : alive_(std::move(alive)) {}

  template <typename Fn>
  void post(Fn&& fn) const {
    run_on_main([a = alive_, f = std::forward<Fn>(fn)]() mutable {
      if (a.lock()) f();
    });
  }
  bool owner_alive() const { return !alive_.expired(); }

 private:
  AliveWeak alive_;
};

// Held by an owner (a controller, the window): hands out Handoffs and cuts
// them all when it dies or is told to.
class Lifeline {
 public:
  Lifeline() = default;
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  Handoff handoff() const { return Handoff(token_); }
  AliveWeak weak() const { return token_; }
  // Late callbacks are dropped from now on.
  void cut() { token_.reset(); }

 private:
  AliveToken token_ = make_alive_token();
};

}  // namespace scanner
