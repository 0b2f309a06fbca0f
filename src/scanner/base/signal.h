// A plain C++ signal for the objects without widgets (controllers, the
// document): handlers connect, get an id back, and are called in order on
// the thread that emits (the main loop).
#pragma once

#include <functional>
#include <map>
#include <utility>

namespace scanner {

template <typename... Args>
class Signal {
 public:
  using Handler = std::function<void(Args...)>;

  int connect(Handler handler) {
    handlers_.emplace(next_, std::move(handler));
    return next_++;
  }
  void disconnect(int id) { handlers_.erase(id); }
  // Handlers may disconnect (themselves or others) while it runs.
  void emit(Args... args) const {
    const auto handlers = handlers_;
    for (const auto& [id, handler] : handlers)
      if (handlers_.count(id)) handler(args...);
  }

 private:
  std::map<int, Handler> handlers_;
  int next_ = 1;
};

}  // namespace scanner
