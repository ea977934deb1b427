#pragma once
// Code a mod package may switch on must be compiled in and known by name beforehand: named
// plugins (an activation and a vblank callback) and built-in resolvers. Both registries are
// created on first use so static initialisers anywhere may register into them.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/package/package_manager.h"

typedef void (*ModActivationPluginFn)(void);

extern "C" {
int psx_mod_register_activation_plugin(const char *name, ModActivationPluginFn fn);
int psx_mod_register_vblank_plugin(const char *name, ModActivationPluginFn fn);
}

namespace VantrelV4 {

struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage *> *packages = nullptr;
  const ModSelectionMap *selections = nullptr;
};

using ModBuiltinResolverFn =
    std::function<bool(const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                       std::vector<ModResolution::Write> &, std::vector<std::string> &)>;

bool mod_register_activation_plugin(const std::string &name, ModActivationPluginFn fn);
bool mod_register_vblank_plugin(const std::string &name, ModActivationPluginFn fn);
bool mod_plugin_registered(const std::string &name);
void mod_invoke_activation_plugin(const std::string &name);
void mod_invoke_vblank_plugin(const std::string &name);
void mod_clear_plugins_for_tests();

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolverFn fn);
// The registered resolver, or null.
const ModBuiltinResolverFn *mod_builtin_resolver_find(const std::string &id);
void mod_clear_builtin_resolvers_for_tests();

}  // namespace VantrelV4
