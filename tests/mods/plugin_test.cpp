// Plugins: the registries, and a shared object built here that reaches the runtime only
// through the C interface.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config_test_util.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "mods/function_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/plugin/mod_c_api.h"
#include "mods/plugin/plugin_registry.h"
#include "mods/runtime/runtime_mods.h"
#include "mods_fixture.h"

using namespace mods_test;
using config_test::TempDir;

namespace {

// first adds 1 and second adds 100, so the total tells which callback ran and how often. The tests
// share this counter, so each sets it back to 0 before it invokes anything.
int g_calls = 0;
void first() { g_calls += 1; }
void second() { g_calls += 100; }

// Nothing here takes a name out of the registry again, so each test needs names of its own.
TEST(PluginRegistry, NamesAreCheckedAndTheFirstRegistrationStays) {
  EXPECT_TRUE(mod_register_activation_plugin("test.twice", first));
  EXPECT_FALSE(mod_register_activation_plugin("test.twice", second));
  g_calls = 0;
  // The refused registration must not have replaced the callback: 1 means first ran once, while
  // 100 or 101 would mean second was kept as well.
  mod_invoke_activation_plugin("test.twice");
  EXPECT_EQ(g_calls, 1);
  // One name has a capital letter, one ends in a dot and one is 97 characters long. A refused name
  // must also leave no entry behind.
  for (const std::string &bad : std::vector<std::string>{"Test.upper", "ends.", std::string(97, 'a')}) {
    EXPECT_FALSE(mod_register_activation_plugin(bad, first)) << bad;
    EXPECT_FALSE(mod_plugin_registered(bad));
  }
  EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, first), 0);
  EXPECT_EQ(psx_mod_register_vblank_plugin("test.null", nullptr), 0);
  EXPECT_FALSE(mod_plugin_registered("test.null"));
  // Any kind of callback makes a name count as registered, but activating a name that has only a
  // vblank callback runs nothing, so g_calls stays 0.
  EXPECT_EQ(psx_mod_register_vblank_plugin("test.vblank-only", first), 1);
  EXPECT_TRUE(mod_plugin_registered("test.vblank-only"));
  g_calls = 0;
  mod_invoke_activation_plugin("test.vblank-only");
  EXPECT_EQ(g_calls, 0);
  auto resolver = [](const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                     std::vector<ModResolution::Write> &, std::vector<std::string> &) { return true; };
  EXPECT_TRUE(mod_register_builtin_resolver("test.res", resolver));
  EXPECT_FALSE(mod_register_builtin_resolver("test.res", resolver));
}

TEST(PluginRegistry, BuiltInModsAreRegisteredBeforeMain) {
  for (const char *name : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel"})
    EXPECT_TRUE(mod_plugin_registered(name)) << name;
}

TEST(PluginCInterface, FunctionEntryPluginsMatchTheExactAddress) {
  // Static, so that the lambda can count without a capture: only a lambda that captures nothing
  // converts to a plain C function pointer.
  static int hits = 0;
  auto cb = [](u32 *regs, u32) {
    ++hits;
    regs[3] = 7;
  };
  // The key is the name together with the address: the same pair is refused the second time, while
  // the same name at another address is accepted.
  EXPECT_EQ(psx_mod_register_function_entry_plugin("test.fn", 0x80050000, cb), 1);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("test.fn", 0x80050000, cb), 0);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("test.fn", 0x80050010, cb), 1);
  EXPECT_EQ(psx_mod_register_function_entry_plugin("", 0x80050000, cb), 0);
  PsxCpuContext ctx{};
  // 0xA0050000 and 0x80050000 reach the same physical memory on the console, but the lookup
  // compares the whole address.
  psx_mod_function_entry(&ctx, 0xA0050000);
  EXPECT_EQ(hits, 0) << "another segment is another address";
  psx_mod_function_entry(&ctx, 0x80050010);
  EXPECT_EQ(hits, 1);
  // The callback writes straight into the context's registers.
  EXPECT_EQ(ctx.gpr[3], 7u);
}

// The constructor runs inside dlopen and registers only the name; the rest waits for activate. The
// test_plugin_ variables are not static, so dlsym can find them, and the margin starts at -1 to
// tell "not run" from a margin of 0.
const char *kPluginSource = R"(
#include <stdint.h>
int psx_mod_register_activation_plugin(const char *, void (*)(void));
int psx_mod_register_function_entry_plugin(const char *, uint32_t, void (*)(uint32_t *, uint32_t));
int psx_mod_option_value(const char *, const char *, const char *, char *, uint32_t);
uint32_t psx_mod_alloc_guest_memory(uint32_t, uint32_t);
void psx_mod_write_word(uint32_t, uint32_t);
int psx_mod_widescreen_x_margin(void);
uint32_t test_plugin_arena;
int test_plugin_margin = -1;
char test_plugin_level[32];
int test_plugin_exact;
static void on_entry(uint32_t *regs, uint32_t address) { regs[2] = address ^ 0xFFFF; }
static void activate(void) {
  char tiny[2];
  test_plugin_exact = psx_mod_option_value("plug", "f", "level", tiny, sizeof tiny);
  psx_mod_option_value("plug", "f", "level", test_plugin_level, sizeof test_plugin_level);
  test_plugin_arena = psx_mod_alloc_guest_memory(64, 16);
  psx_mod_write_word(test_plugin_arena, 0xCAFEF00Du);
  psx_mod_register_function_entry_plugin("test.shared.entry", 0x80012340u, on_entry);
  test_plugin_margin = psx_mod_widescreen_x_margin();
}
__attribute__((constructor)) static void register_plugin(void) {
  psx_mod_register_activation_plugin("test.shared", activate);
}
)";

TEST(PluginCInterface, SharedObjectPluginSeesItsOptionsAndReachesGuestMemory) {
  TempDir dir;
  config_test::write_file(dir.path() / "plugin.c", kPluginSource);
  const std::string so = (dir.path() / "plugin.so").string();
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("gcc", "gcc", "-shared", "-fPIC", "-o", so.c_str(), (dir.path() / "plugin.c").c_str(),
           static_cast<char *>(nullptr));
    // Reached only if gcc could not be started. _exit skips the parent's exit handlers and
    // buffered output, which the child has copies of.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // RTLD_NOW binds the psx_mod_ functions at load, so one the test program does not export fails
  // here and not in a later call. The handle stays open because the registries keep pointers into
  // the object.
  void *handle = dlopen(so.c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  ASSERT_TRUE(mod_plugin_registered("test.shared"));

  std::string error;
  ASSERT_TRUE(mod_runtime_initialize((dir.path() / "mods").string(), "G", 0x80010000, "", &error)) << error;
  ModPackage p = feature_package("plug", {"f"});
  p.features[0].default_enabled = true;
  // The default is 5 and 42 is set below, so reading "42" proves that the plugin sees the chosen
  // value.
  p.options.push_back(int_option("f", "level", 0, 100, "5"));
  p.plugins.push_back({"f", "test.shared", {}, 0});
  state().manager.packages["plug"]["1.0.0"] = p;
  ASSERT_TRUE(state().manager.set_feature_option("plug", "f", "level", "42", &error)) << error;
  ASSERT_TRUE(mod_runtime_commit("", &error)) << error;
  // The game runs natively wide at 16:9: geometry is kept some units past each side of the picture.
  gpu_init();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  const i32 margin = psx_ws_x_margin();
  // Has to run while the wide picture is configured, since the plugin reads the margin in its
  // activation. The 4:3 settings are put back afterwards for later tests.
  mod_runtime_activate_plugins();
  gpu_ws_set_full_2d(0);
  gpu_ws_configure(4, 3, 0, 0, 0);

  EXPECT_STREQ(static_cast<const char *>(dlsym(handle, "test_plugin_level")), "42");
  EXPECT_EQ(*static_cast<int *>(dlsym(handle, "test_plugin_exact")), 0) << "two bytes hold no \"42\" and its NUL";
  const u32 arena = *static_cast<u32 *>(dlsym(handle, "test_plugin_arena"));
  ASSERT_NE(arena, 0u);
  EXPECT_EQ(psx_read_word(arena), 0xCAFEF00Du);
  EXPECT_GT(margin, 0);
  EXPECT_EQ(*static_cast<int *>(dlsym(handle, "test_plugin_margin")), margin) << "the widescreen engine's margin";
  PsxCpuContext ctx{};
  psx_mod_function_entry(&ctx, 0x80012340);
  // The handler gets the address as its second argument: 0x80012340 ^ 0xFFFF is 0x8001DCBF.
  EXPECT_EQ(ctx.gpr[2], 0x80012340u ^ 0xFFFFu);
  // Outside a callback there is no current plugin, so no resource path.
  char buf[16];
  EXPECT_EQ(psx_mod_current_resource_path("art", buf, sizeof buf), 0);
}

}  // namespace
