#pragma once
// A launcher model for the panel tests, built from a host configuration as the launcher builds
// it, with its binding files in a scratch folder and the native pickers replaced by fakes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/bindings/binding_model.h"
#include "launcher/launcher_test_support.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/settings/panel_harness.h"
#include "launcher/ui/ui_textures.h"

struct FakePickers {
  static std::string &result() {
    static std::string r;
    return r;
  }
  static std::vector<std::string> &titles() {
    static std::vector<std::string> t;
    return t;
  }
  static bool answer(const char *title, char *out, int size) {
    titles().push_back(title ? title : "");
    if (result().empty()) return false;
    std::snprintf(out, size_t(size), "%s", result().c_str());
    return true;
  }
  static bool file(const char *title, const char *const *, int, const char *, char *out, int size) {
    return answer(title, out, size);
  }
  static bool folder(const char *title, char *out, int size) { return answer(title, out, size); }
  static std::vector<std::string> &opened() {
    static std::vector<std::string> o;
    return o;
  }
  static void open(const char *path) { opened().push_back(path); }
  static void install() {
    result().clear();
    titles().clear();
    opened().clear();
    g_ui_pickers = {file, file, folder, open};
  }
};

struct PanelFixture : testing::Test {
  std::unique_ptr<LauncherModel> m{new LauncherModel};
  OrlixLauncherCSettings s{};
  OrlixLauncherCConfig cfg{};
  std::string dir;
  std::unique_ptr<PanelHarness> ui;
  UiPickers saved_pickers{};

  void SetUp() override {
    dir = launcher_test_dir();
    saved_pickers = g_ui_pickers;
    FakePickers::install();
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.players = 2;
  }
  void TearDown() override {
    ui.reset();
    g_ui_pickers = saved_pickers;
    g_pad_count = 0;
  }
  // Builds the model from `cfg` and opens the harness with the system's theme.
  void init() {
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    launcher_binds_load(m.get(), (dir + "/config.ini").c_str(), (dir + "/keybinds.ini").c_str());
    ui.reset();
    ui = std::make_unique<PanelHarness>(cfg.system_id ? cfg.system_id : "default");
  }
};
