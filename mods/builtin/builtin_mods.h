#pragma once
// The built-in mods register their plugins from static initialisers. These flags are set by
// those initialisers; the runtime refers to them so a static link keeps the built-in mods.
extern bool psx_register_builtin_speed_plugins;
extern bool psx_register_builtin_pgxp_plugin;
extern bool psx_register_builtin_bezel_plugin;
