#pragma once
// A fake mod provider for the mods pages: packages, versions, features, options and resources
// held in plain vectors, every call recorded, and chosen calls made to fail. Plus frame helpers
// that capture the text Dear ImGui draws (through its log) next to the harness's label record.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "launcher/ui/mods/mods_page.h"
#include "mods/provider/launcher_mod_provider.h"
#include "tests/launcher/ui/ui_harness.h"

struct FakeMods {
  std::vector<OrlixLauncherCModPackage> packages;
  std::map<std::string, std::vector<std::string>> versions;  // package id -> versions, [0] selected
  std::vector<OrlixLauncherCModFeature> features;
  std::vector<OrlixLauncherCModOption> options;  // options of every feature and package
  std::vector<OrlixLauncherCModResource> resources;
  std::vector<std::string> calls;  // "enable pkg/feature 1", "install path", ...
  int fail_at_call = -1;  // the call with this index (0-based, counting every change) fails
  std::string error;
  int changes = 0;
  OrlixLauncherCModProvider table{};

  static FakeMods &of(void *u) { return *static_cast<FakeMods *>(u); }
  bool change(const std::string &what) {
    calls.push_back(what);
    return changes++ != fail_at_call;
  }

  FakeMods() {
    table.user_data = this;
    table.package_count = [](void *u) { return int32_t(of(u).packages.size()); };
    table.package_get = [](void *u, int32_t i, OrlixLauncherCModPackage *out) -> int32_t {
      auto &f = of(u);
      if (i < 0 || size_t(i) >= f.packages.size()) return 0;
      *out = f.packages[size_t(i)];
      return 1;
    };
    table.option_get = [](void *u, const char *pkg, int32_t i, OrlixLauncherCModOption *out) -> int32_t {
      auto &f = of(u);
      int k = 0;
      for (auto &o : f.options)
        if (std::string(pkg) == "opts" && k++ == i) {
          *out = o;
          return 1;
        }
      return 0;
    };
    table.version_count = [](void *u, const char *pkg) { return int32_t(of(u).versions[pkg].size()); };
    table.version_get = [](void *u, const char *pkg, int32_t i, OrlixLauncherCModVersion *out) -> int32_t {
      auto &v = of(u).versions[pkg];
      if (i < 0 || size_t(i) >= v.size()) return 0;
      std::snprintf(out->version, sizeof out->version, "%s", v[size_t(i)].c_str());
      out->selected = i == 0;
      return 1;
    };
    table.install = [](void *u, const char *path) -> int32_t { return of(u).change(std::string("install ") + path); };
    table.remove = [](void *u, const char *id, const char *ver) -> int32_t {
      return of(u).change(std::string("remove ") + id + " " + ver);
    };
    table.enable = [](void *u, const char *id, int32_t on) -> int32_t {
      return of(u).change(std::string("enable ") + id + " " + std::to_string(on));
    };
    table.select = [](void *u, const char *id, const char *ver) -> int32_t {
      return of(u).change(std::string("select ") + id + " " + ver);
    };
    table.set_option = [](void *u, const char *id, const char *opt, const char *value) -> int32_t {
      return of(u).change(std::string("set ") + id + " " + opt + "=" + value);
    };
    table.error = [](void *u) { return of(u).error.c_str(); };
    table.feature_count = [](void *u) { return int32_t(of(u).features.size()); };
    table.feature_get = [](void *u, int32_t i, OrlixLauncherCModFeature *out) -> int32_t {
      auto &f = of(u);
      if (i < 0 || size_t(i) >= f.features.size()) return 0;
      *out = f.features[size_t(i)];
      return 1;
    };
    table.feature_option_get = [](void *u, const char *, const char *feature, int32_t i,
                                  OrlixLauncherCModOption *out) -> int32_t {
      auto &f = of(u);
      int k = 0;
      for (auto &o : f.options)
        if (std::string(feature) == "opts" && k++ == i) {
          *out = o;
          return 1;
        }
      return 0;
    };
    table.feature_enable = [](void *u, const char *pkg, const char *feature, int32_t on) -> int32_t {
      auto &f = of(u);
      const bool ok = f.change(std::string("feature ") + pkg + "/" + feature + " " + std::to_string(on));
      if (ok)
        for (auto &x : f.features)
          if (std::string(x.package_id) == pkg && std::string(x.id) == feature) x.enabled = on;
      return ok;
    };
    table.feature_set_option = [](void *u, const char *pkg, const char *feature, const char *opt,
                                  const char *value) -> int32_t {
      return of(u).change(std::string("fset ") + pkg + "/" + feature + " " + opt + "=" + value);
    };
    table.feature_resource_count = [](void *u, const char *, const char *) { return int32_t(of(u).resources.size()); };
    table.feature_resource_get = [](void *u, const char *, const char *, int32_t i,
                                    OrlixLauncherCModResource *out) -> int32_t {
      auto &f = of(u);
      if (i < 0 || size_t(i) >= f.resources.size()) return 0;
      *out = f.resources[size_t(i)];
      return 1;
    };
    table.feature_resource_set_path = [](void *u, const char *pkg, const char *feature, const char *res,
                                         const char *path) -> int32_t {
      return of(u).change(std::string("resource ") + pkg + "/" + feature + " " + res + "=" + path);
    };
  }

  // Long work (Play's derived disc, an install) under way until cancelled: what the work dialog
  // is drawn over. Off unless asked for, so that Play commits at once elsewhere.
  bool work_cancelled = false;
  void offer_long_work() {
    table.commit_start = [](void *u, const char *) -> int32_t {
      of(u).calls.push_back("commit");
      return 2;
    };
    table.install_start = [](void *u, const char *path) -> int32_t {
      of(u).calls.push_back(std::string("install ") + path);
      return 2;
    };
    table.work_poll = [](void *u, OrlixLauncherCModWork *out) -> int32_t {
      std::snprintf(out->step, sizeof out->step, "%s", "Building the derived disc");
      out->done = 8ll << 20;
      out->total = 200ll << 20;
      return of(u).work_cancelled ? 0 : 2;
    };
    table.work_cancel = [](void *u) {
      of(u).calls.push_back("cancel");
      of(u).work_cancelled = true;
    };
  }
  OrlixLauncherCModPackage &add_package(const char *id, const char *name, const char *author = "",
                                        const char *description = "") {
    OrlixLauncherCModPackage p{};
    std::snprintf(p.id, sizeof p.id, "%s", id);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.version, sizeof p.version, "1.0.0");
    std::snprintf(p.author, sizeof p.author, "%s", author);
    std::snprintf(p.description, sizeof p.description, "%s", description);
    p.disabled = 1;  // removable
    packages.push_back(p);
    versions[id] = {"1.0.0"};
    return packages.back();
  }
  OrlixLauncherCModFeature &add_feature(const char *pkg, const char *id, const char *name, const char *group = "",
                                        int enabled = 0) {
    OrlixLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.name, sizeof f.name, "%s", name);
    std::snprintf(f.group, sizeof f.group, "%s", group);
    f.enabled = enabled;
    features.push_back(f);
    return features.back();
  }
};

// Clicks the package detail's "Remove", right after its "Enabled" checkbox.
inline void mods_click_remove(UiHarness &h) {
  h.frames(2);
  const UiLabel *enabled = h.find("Enabled");
  ASSERT_NE(enabled, nullptr);
  const ImGuiStyle &st = ImGui::GetStyle();
  const float x = enabled->pos.x + ImGui::GetFrameHeight() + st.ItemInnerSpacing.x + ImGui::CalcTextSize("Enabled").x +
                  st.ItemSpacing.x + 8;
  h.click_at(x, enabled->pos.y + 6);
}

// A fake zenity on the PATH that records its arguments and answers with a path.
struct FakeZenity {
  std::filesystem::path dir;
  std::string old_path;
  explicit FakeZenity(const std::string &answer, int status = 0) {
    dir = std::filesystem::temp_directory_path() / ("psx_mods_ui_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
    unsetenv("XDG_SESSION_DESKTOP");
    unsetenv("XDG_CURRENT_DESKTOP");
    const auto p = dir / "zenity";
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << (dir / "args").string()
                     << "'\nprintf '%s\\n' '" << answer << "'\nexit " << status << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  ~FakeZenity() {
    setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  std::string args() const {
    std::ifstream in(dir / "args");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// One frame of a page body drawn alone in a full-size window, with everything Dear ImGui renders
// as text in it captured through its log (labels drawn straight onto a draw list, such as links,
// are not in it, and logging ends at the first window that is not a child: popups are not in it).
template <typename Draw>
std::string logged_view(UiHarness &h, Draw draw) {
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(h.width, h.height);
  io.DeltaTime = 1.0f / 60;
  h.labels.clear();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##logged_view", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
  ImGui::LogToBuffer();
  draw();
  std::string text = GImGui->LogBuffer.c_str();
  ImGui::LogFinish();
  ImGui::End();
  ImGui::Render();
  return text;
}

inline std::string logged_frame(UiHarness &h) {
  return logged_view(h, [&] { draw_mods_views(h.m.get(), h.theme); });
}
