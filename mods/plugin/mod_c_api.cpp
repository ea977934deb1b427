/*
 * Links plugins and the running game in both directions. The runtime calls in to run the active
 * plan's plugins at activation and on vblank, and to run callbacks registered for a guest
 * function's address; plugins call back through plain C functions for options, resource paths,
 * guest memory and display size. The shared current_plugin is set only around each activation or
 * vblank call, and the resource lookup relies on it to know who is asking. Option and resource
 * reads give 0 until the runtime is initialized with a plan that resolved.
 */
#include "mods/plugin/mod_c_api.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/code_coherency.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "mods/builtin/builtin_mods.h"
#include "mods/function_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/plugin/plugin_registry.h"
#include "mods/runtime/runtime_mods.h"
#include "mods/runtime_hooks.h"

using namespace VantrelV4;

namespace {

// Keeps the built-in mods' objects in a static link: nothing else names them.
__attribute__((used)) bool *const builtin_mod_anchors[] = {
    &psx_register_builtin_speed_plugins, &psx_register_builtin_pgxp_plugin, &psx_register_builtin_bezel_plugin};

struct FunctionEntryPlugin {
  std::string name;
  u32 address;
  PsxModFunctionEntryFn callback;
};

std::vector<FunctionEntryPlugin> &function_entry_plugins() {
  static std::vector<FunctionEntryPlugin> plugins;
  return plugins;
}

// The size includes the terminator: a 4-character text needs 5 bytes, and with 4 it is refused
// rather than cut short. Empty text also gives 0, so the caller cannot tell it from a buffer that
// is too small.
int copy_text(const std::string &text, char *buffer, u32 size) {
  if (text.empty() || text.size() + 1 > size) return 0;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

bool plan_active() {
  const RuntimeMods &m = state();
  return m.initialized && m.plan.ok;
}

// Runs in plan order. current_plugin points into the plan's own list, so a callback must not
// replace or resize that list.
template <class Invoke>
void run_plugins(Invoke invoke) {
  if (!plan_active()) return;
  RuntimeMods &m = state();
  for (const ModResolution::Plugin &p : m.plan.plugins) {
    m.current_plugin = &p;
    invoke(p.id);
    m.current_plugin = nullptr;
  }
}

}  // namespace

extern "C" void mod_runtime_activate_plugins() {
  run_plugins(mod_invoke_activation_plugin);
}
void mod_runtime_on_vblank() { run_plugins(mod_invoke_vblank_plugin); }

extern "C" int psx_mod_game_started(void) {
  return g_psx_debug_hooks.fntrace_is_game_started ? g_psx_debug_hooks.fntrace_is_game_started() : 0;
}

extern "C" int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id,
                                    char *buffer, u32 size) {
  if (buffer && size) buffer[0] = '\0';
  if (!package_id || !feature_id || !option_id || !buffer || !size || !plan_active()) return 0;
  return copy_text(state().manager.feature_option_value(package_id, feature_id, option_id), buffer, size);
}

// Answers only during an activation or vblank callback, when current_plugin is set; function-entry
// dispatch does not set it.
extern "C" int psx_mod_current_resource_path(const char *resource_id, char *buffer, u32 size) {
  if (buffer && size) buffer[0] = '\0';
  if (!resource_id || !*resource_id || !buffer || !size || !plan_active()) return 0;
  const RuntimeMods &m = state();
  if (!m.current_plugin) return 0;
  for (const ModResolution::Resource &r : m.plan.resources)
    if (r.package == m.current_plugin->package && r.feature == m.current_plugin->feature && r.id == resource_id)
      return copy_text(r.path.string(), buffer, size);
  return 0;
}

extern "C" u8 psx_mod_read_byte(u32 address) { return psx_read_byte(address); }
extern "C" u16 psx_mod_read_half(u32 address) { return psx_read_half(address); }
extern "C" u32 psx_mod_read_word(u32 address) { return psx_read_word(address); }
extern "C" void psx_mod_write_byte(u32 address, u32 value) { psx_write_byte(address, static_cast<u8>(value)); }
extern "C" void psx_mod_write_half(u32 address, u32 value) { psx_write_half(address, static_cast<u16>(value)); }
extern "C" void psx_mod_write_word(u32 address, u32 value) { psx_write_word(address, value); }

// The store comes first, then the word's four bytes are marked as code. The mask drops the segment
// bits, so 0x80010000 is marked as 0x00010000.
extern "C" void psx_mod_write_code_word(u32 address, u32 value) {
  psx_write_word(address, value);
  dirty_ram_mark_executable_range(address & 0x1FFFFFFF, 4);
}

extern "C" u32 psx_mod_alloc_guest_memory(u32 length, u32 alignment) { return psx_mod_memory_alloc(length, alignment); }
extern "C" u32 psx_mod_alloc_gpu_dma_memory(u32 length, u32 alignment) {
  return psx_mod_gpu_dma_memory_alloc(length, alignment);
}

// How far past each side of the 4:3 picture the widescreen engine keeps geometry.
extern "C" int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }

extern "C" int psx_mod_display_width(void) {
  gpu_display_info info{};
  gpu_get_display_info(&info);
  return info.width;
}

extern "C" int psx_mod_display_height(void) {
  gpu_display_info info{};
  gpu_get_display_info(&info);
  return info.height;
}

// Only the same name at the same address counts as a duplicate; one name may hook several
// addresses, and several names one address.
extern "C" int psx_mod_register_function_entry_plugin(const char *name, u32 address, PsxModFunctionEntryFn callback) {
  if (!name || !*name || address == 0 || !callback) return 0;
  for (const FunctionEntryPlugin &p : function_entry_plugins())
    if (p.address == address && p.name == name) return 0;
  function_entry_plugins().push_back({name, address, callback});
  return 1;
}

// Compares the full pc without masking the segment, and calls matches in registration order.
// Callbacks get the live registers, so their writes reach the guest. They must not register
// further entries, since growing the vector would break this loop.
void psx_mod_function_entry(PsxCpuContext *ctx, u32 pc) {
  if (!ctx) return;
  for (const FunctionEntryPlugin &p : function_entry_plugins())
    if (p.address == pc) p.callback(ctx->gpr, pc);
}
