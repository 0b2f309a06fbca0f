// A controller's actions: a GSimpleActionGroup under one prefix ("scan",
// "page", "export", ...) that the window inserts, so buttons, menus and
// accelerators name them as "scan.start". GIO only: no widgets.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>

namespace scanner {

class ActionGroup {
 public:
  explicit ActionGroup(std::string prefix);
  ~ActionGroup();
  ActionGroup(const ActionGroup&) = delete;
  ActionGroup& operator=(const ActionGroup&) = delete;

  const std::string& prefix() const { return prefix_; }
  GActionGroup* group() const { return G_ACTION_GROUP(group_); }

  // `fn` runs on activation (only while the action is enabled).
  void add(const char* name, std::function<void()> fn);
  // With a parameter of GVariant type `parameter_type` ("i", "s", ...).
  void add(const char* name, const char* parameter_type, std::function<void(GVariant*)> fn);
  // A stateful action (a toggle when `initial` is boolean); `fn` gets the
  // requested state and decides (set_state) whether it holds.
  void add_stateful(const char* name, GVariant* initial, std::function<void(GVariant*)> fn);

  void set_enabled(const char* name, bool enabled);
  bool enabled(const char* name) const;
  void set_state(const char* name, GVariant* state);
  // Activates as a button or accelerator would; false when the action is
  // missing or disabled.
  bool activate(const char* name, GVariant* parameter = nullptr);

 private:
  GSimpleAction* find(const char* name) const;
  void insert(GSimpleAction* action, std::function<void(GVariant*)> fn, const char* signal);

  std::string prefix_;
  GSimpleActionGroup* group_;
  std::map<std::string, std::function<void(GVariant*)>> handlers_;
};

}  // namespace scanner
