#pragma once
// The mods page: the "Installed packages" and "Features" views over the mod provider, the option
// editors both views (and the netplay room) share, and the search and ordering rules. The page
// keeps no mod data: every frame it asks the provider again, and every change is one provider
// call made at once; the footer's Play commits the selections.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mods/provider/launcher_mod_provider.h"

struct LauncherModel;
struct LauncherTheme;

// Lends the provider the launcher's reads for those it makes itself; once a frame, before anything
// asks the provider.
void mod_reads_attach(LauncherModel *model);
// The page body's views: the view switch, then features (view 0) or packages (view 1). A
// provider without the five feature operations shows packages only.
void draw_mods_views(LauncherModel *model, const LauncherTheme &theme);
bool mod_provider_offers_features(const OrlixLauncherCModProvider *p);
// The ROM patch section a host that offers image patches puts above the views: the switch, the
// picked file (Browse, Clear) and the host's note with the model's last patch message.
void draw_rom_patch_section(LauncherModel *model, const LauncherTheme &theme);

// "Installed packages".
void draw_mod_packages(LauncherModel *model, const LauncherTheme &theme);
bool mod_text_matches(const char *query, const OrlixLauncherCModPackage &package);
void draw_linkified_mod_author(const char *author, const OrlixLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme &theme);

// "Features".
struct ModFeatureListItem {
  int index;  // the provider index the record was read with
  OrlixLauncherCModFeature feature;
};
struct ModIntegerEditState {
  int64_t value;
  std::string text;  // the option value `value` was last taken from
};
void draw_mod_features(LauncherModel *model, const LauncherTheme &theme);
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b);
bool mod_feature_text_matches(const char *query, const OrlixLauncherCModFeature &feature);
bool set_all_mod_features(LauncherModel *model, bool enable);
void draw_mod_feature_option(LauncherModel *model, const OrlixLauncherCModFeature &feature,
                             const OrlixLauncherCModOption &option);
bool draw_mod_integer_option(const OrlixLauncherCModOption &option, char *out, unsigned long out_size);
bool draw_mod_text_option(const OrlixLauncherCModOption &option, char *out, unsigned long out_size);

// A choice option's label and combo box ("##choice" at 260 pixels, 230 wide); `choice_at` reads
// choice k. The description is the tooltip. True when a choice was picked (copied into `value`).
bool mod_choice_combo(const OrlixLauncherCModOption &option, char *value, size_t value_size, void *ctx,
                      bool (*choice_at)(void *ctx, int index, OrlixLauncherCModChoice *out));

// The status line every failed mod operation writes: the provider's own message when it has one.
const char *mod_failure_text(const OrlixLauncherCModProvider *p);
void mod_set_status(LauncherModel *model, const char *text);
void mod_set_failure(LauncherModel *model);
// An integer option's value: the clamp (max first, then min, so min wins) and the snap down to
// the step grid anchored at min.
int64_t mod_integer_clamp(int64_t v, int64_t min, int64_t max);
int64_t mod_integer_snap(int64_t v, int64_t min, int64_t max, int64_t step);
