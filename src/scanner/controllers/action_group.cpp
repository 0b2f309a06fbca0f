/*
 * Backs ActionGroup with a GSimpleActionGroup. Each added action's handler is stored in handlers_
 * under the action's name, and one shared callback, connected with that map's address as its data,
 * looks the name up and runs the handler. Plain and parameter actions answer "activate"; stateful
 * ones answer "change-state", where the handler decides whether the requested state holds. The
 * destructor disconnects that callback before releasing the group, since the window may still hold
 * the group.
 */
#include "scanner/controllers/action_group.h"

#include <stdexcept>

namespace scanner {

namespace {

// Dispatches by the action's name; a name with no stored handler does nothing.
void on_activate(GSimpleAction* action, GVariant* parameter, gpointer data) {
  auto* handlers = static_cast<std::map<std::string, std::function<void(GVariant*)>>*>(data);
  const auto it = handlers->find(g_action_get_name(G_ACTION(action)));
  if (it != handlers->end()) it->second(parameter);
}

}  // namespace

ActionGroup::ActionGroup(std::string prefix) : prefix_(std::move(prefix)), group_(g_simple_action_group_new()) {}

ActionGroup::~ActionGroup() {
  // Handlers refer to this object; the group may outlive it in the widget tree.
  for (const auto& [name, handler] : handlers_)
    if (GSimpleAction* action = find(name.c_str())) g_signal_handlers_disconnect_by_data(action, &handlers_);
  g_object_unref(group_);
}

// Duplicate names are rejected before anything is stored, so each map entry matches exactly one
// action in the group.
void ActionGroup::insert(GSimpleAction* action, std::function<void(GVariant*)> fn, const char* signal) {
  const std::string name = g_action_get_name(G_ACTION(action));
  if (handlers_.count(name)) throw std::logic_error("action added twice: " + prefix_ + "." + name);
  handlers_[name] = std::move(fn);
  g_signal_connect(action, signal, G_CALLBACK(on_activate), &handlers_);
  g_action_map_add_action(G_ACTION_MAP(group_), G_ACTION(action));
  // The action map keeps its own reference, so this drops the one from creation and the group
  // alone owns the action.
  g_object_unref(action);
}

void ActionGroup::add(const char* name, std::function<void()> fn) {
  insert(g_simple_action_new(name, nullptr), [fn = std::move(fn)](GVariant*) { fn(); }, "activate");
}

void ActionGroup::add(const char* name, const char* parameter_type, std::function<void(GVariant*)> fn) {
  insert(g_simple_action_new(name, G_VARIANT_TYPE(parameter_type)), std::move(fn), "activate");
}

void ActionGroup::add_stateful(const char* name, GVariant* initial, std::function<void(GVariant*)> fn) {
  insert(g_simple_action_new_stateful(name, nullptr, initial), std::move(fn), "change-state");
}

GSimpleAction* ActionGroup::find(const char* name) const {
  return G_SIMPLE_ACTION(g_action_map_lookup_action(G_ACTION_MAP(group_), name));
}

void ActionGroup::set_enabled(const char* name, bool enabled) {
  GSimpleAction* action = find(name);
  if (!action) throw std::logic_error(std::string("no such action: ") + prefix_ + "." + name);
  g_simple_action_set_enabled(action, enabled);
}

bool ActionGroup::enabled(const char* name) const {
  GSimpleAction* action = find(name);
  return action && g_action_get_enabled(G_ACTION(action));
}

void ActionGroup::set_state(const char* name, GVariant* state) {
  GSimpleAction* action = find(name);
  if (!action) throw std::logic_error(std::string("no such action: ") + prefix_ + "." + name);
  g_simple_action_set_state(action, state);
}

// On refusal, a floating parameter is sunk and released so it does not leak; a non-floating one
// keeps its count.
bool ActionGroup::activate(const char* name, GVariant* parameter) {
  GSimpleAction* action = find(name);
  if (!action || !g_action_get_enabled(G_ACTION(action))) {
    if (parameter) g_variant_unref(g_variant_ref_sink(parameter));
    return false;
  }
  // Actions from add_stateful have a state but no parameter type, so the parameter is taken as the
  // requested state and reaches their "change-state" handler.
  if (g_action_get_state_type(G_ACTION(action)) && !g_action_get_parameter_type(G_ACTION(action)))
    g_action_change_state(G_ACTION(action), parameter);
  else
    g_action_activate(G_ACTION(action), parameter);
  return true;
}

}  // namespace scanner
