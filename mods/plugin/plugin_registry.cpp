/*
 * Maps names to compiled-in plugin callbacks and resolvers. A plugin's activation and vblank
 * callbacks share one entry but are registered separately, in either order; a pointer to member
 * picks the slot, so both kinds use the same register and invoke helpers. The first registration
 * of a slot or resolver stands and later ones are refused.
 */
#include "mods/plugin/plugin_registry.h"

#include "mods/manifest/mod_values.h"

namespace VantrelV4 {
namespace {

struct RegisteredPlugin {
  ModActivationPluginFn activate = nullptr;
  ModActivationPluginFn vblank = nullptr;
};

std::map<std::string, RegisteredPlugin> &registered_plugins() {
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

std::map<std::string, ModBuiltinResolverFn> &builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolverFn> resolvers;
  return resolvers;
}

// The checks come before operator[], which creates the entry, so a refused name or null callback
// leaves nothing behind. After an activation callback, a vblank one under the same name is
// accepted, but a second activation one is not.
bool register_callback(const std::string &name, ModActivationPluginFn fn,
                       ModActivationPluginFn RegisteredPlugin::*slot) {
  if (!valid_id(name) || !fn) return false;
  RegisteredPlugin &entry = registered_plugins()[name];
  if (entry.*slot) return false;
  entry.*slot = fn;
  return true;
}

// An unknown name or an empty slot is a silent no-op, so a plugin may have just one of the two
// callbacks.
void invoke(const std::string &name, ModActivationPluginFn RegisteredPlugin::*slot) {
  auto it = registered_plugins().find(name);
  if (it == registered_plugins().end()) return;
  ModActivationPluginFn fn = it->second.*slot;
  if (fn) fn();
}

}  // namespace

bool mod_register_activation_plugin(const std::string &name, ModActivationPluginFn fn) {
  return register_callback(name, fn, &RegisteredPlugin::activate);
}

bool mod_register_vblank_plugin(const std::string &name, ModActivationPluginFn fn) {
  return register_callback(name, fn, &RegisteredPlugin::vblank);
}

bool mod_plugin_registered(const std::string &name) {
  auto it = registered_plugins().find(name);
  return it != registered_plugins().end() && (it->second.activate || it->second.vblank);
}

void mod_invoke_activation_plugin(const std::string &name) { invoke(name, &RegisteredPlugin::activate); }
void mod_invoke_vblank_plugin(const std::string &name) { invoke(name, &RegisteredPlugin::vblank); }
void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolverFn fn) {
  if (!valid_id(id) || !fn) return false;
  return builtin_resolvers().emplace(id, std::move(fn)).second;
}

// The pointer leads into the map and stays valid while other resolvers are added, until the
// registry is cleared.
const ModBuiltinResolverFn *mod_builtin_resolver_find(const std::string &id) {
  auto it = builtin_resolvers().find(id);
  return it == builtin_resolvers().end() ? nullptr : &it->second;
}

void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

}  // namespace VantrelV4

// Null is tested before the call because building a std::string from a null pointer is undefined.
extern "C" int psx_mod_register_activation_plugin(const char *name, ModActivationPluginFn fn) {
  return name && VantrelV4::mod_register_activation_plugin(name, fn) ? 1 : 0;
}

extern "C" int psx_mod_register_vblank_plugin(const char *name, ModActivationPluginFn fn) {
  return name && VantrelV4::mod_register_vblank_plugin(name, fn) ? 1 : 0;
}
