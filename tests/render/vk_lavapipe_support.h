#pragma once
// Runs the Vulkan back end on Mesa's software Vulkan driver in a private X server.
#include <SDL2/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "host/xvfb_support.h"
#include "render_test_support.h"
#include "tests/temp_dir.h"

// Empty when a window can be made for Vulkan, else why not.
inline std::string vk_test_environment() {
  const std::string xvfb = xvfb_ensure_display();
  if (!xvfb.empty()) return xvfb;
  const char *lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (access(lvp, R_OK) != 0) return "lavapipe (mesa-vulkan-drivers) is not installed";
  setenv("VK_ICD_FILENAMES", lvp, 0);
  return std::string();
}

// Turns the Khronos validation layer on, with a settings file naming what it checks and that it
// reports every message on standard output: this layer version takes its settings from a file,
// and reports only errors without one. Its cache of checked shaders is off: the layer would keep
// it in the user's ~/.cache, where nothing of the tests belongs.
inline void vk_validation_settings(const char *enables) {
  constexpr const char *kNoShaderCache = "VK_VALIDATION_FEATURE_DISABLE_SHADER_VALIDATION_CACHE_EXT";
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
  setenv("VK_LAYER_DISABLES", kNoShaderCache, 1);
  const std::string dir = test_files::scratch_dir("vk_layer_settings").string();
  if (dir.empty()) return;
  const std::string path = dir + "/vk_layer_settings.txt";
  if (FILE *f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "khronos_validation.enables = %s\n", enables);
    std::fprintf(f, "khronos_validation.disables = %s\n", kNoShaderCache);
    std::fprintf(f, "khronos_validation.report_flags = error,warn,perf\n");
    std::fprintf(f, "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n");
    std::fprintf(f, "khronos_validation.log_filename = stdout\n");
    std::fclose(f);
  }
  setenv("VK_LAYER_SETTINGS_PATH", dir.c_str(), 1);
}

// A hidden window; null (and why, on standard output) when it cannot be made.
inline SDL_Window *vk_test_window(Uint32 flags = SDL_WINDOW_VULKAN) {
  SDL_Window *w = render_test::hidden_window("vk test", flags, 320, 240);
  if (!w) std::printf("no window: %s\n", SDL_GetError());
  return w;
}

// Runs body in a child process with standard output captured; returns the child's exit status
// and its output. Each child has its own loader, driver state and X connection, so failures do
// not leak.
inline int vk_run_captured(const std::function<int()> &body, std::string *out) {
  char path[] = "/tmp/vk_test_out_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  render_test::release_display();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    const int rc = body();
    std::fflush(stdout);
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  out->clear();
  if (FILE *f = std::fopen(path, "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) *out += buf;
    std::fclose(f);
  }
  close(fd);
  unlink(path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
