#pragma once
// The launcher's view of the mods: one C table of operations and the fixed-size records it
// fills. The launcher copies records out and never touches the mod runtime's own objects.
// Texts are NUL-terminated and cut to their array; every filled record is zeroed first.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrlixLauncherCModAuthorLink {
  char name[64];
  char url[256];
} OrlixLauncherCModAuthorLink;

typedef struct OrlixLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  OrlixLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char license[64];
  char source_name[128];
  char source_url[256];
  char reserved_text[256];
  int32_t enabled;
  int32_t option_count;
  int32_t disabled;
  int32_t reserved;
} OrlixLauncherCModPackage;

typedef struct OrlixLauncherCModFeature {
  char id[96];
  char package_id[96];
  char version[32];
  char package_name[128];
  char name[128];
  char author[96];
  OrlixLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char source_name[128];
  char source_url[256];
  char group[96];
  char diagnostic[256];
  int32_t enabled;
  int32_t option_count;
  int32_t has_diagnostic;
  int32_t reserved;
  int32_t hidden;
} OrlixLauncherCModFeature;

typedef struct OrlixLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];
  int32_t type;  // 0 boolean, 1 choice, 2 integer
  int64_t min;
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t disabled;
} OrlixLauncherCModOption;

typedef struct OrlixLauncherCModChoice {
  char value[128];
  char label[128];
} OrlixLauncherCModChoice;

typedef struct OrlixLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t disabled;
} OrlixLauncherCModVersion;

typedef struct OrlixLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  int32_t path_valid;
  char format[64];
} OrlixLauncherCModResource;

typedef struct OrlixLauncherCModDiagnostic {
  int32_t severity;
  char resource[192];
  char message[512];
  char package_id[96];
  char feature_id[96];
} OrlixLauncherCModDiagnostic;

typedef struct OrlixLauncherCModProvider {
  void *user_data;
  int32_t (*package_count)(void *);
  int32_t (*package_get)(void *, int32_t index, OrlixLauncherCModPackage *out);
  int32_t (*option_get)(void *, const char *package_id, int32_t index, OrlixLauncherCModOption *out);
  int32_t (*choice_get)(void *, const char *package_id, const char *option_id, int32_t index,
                        OrlixLauncherCModChoice *out);
  int32_t (*version_count)(void *, const char *package_id);
  int32_t (*version_get)(void *, const char *package_id, int32_t index, OrlixLauncherCModVersion *out);
  int32_t (*install)(void *, const char *archive_path);
  int32_t (*remove)(void *, const char *package_id, const char *version);
  int32_t (*enable)(void *, const char *package_id, int32_t enabled);
  int32_t (*select)(void *, const char *package_id, const char *version);
  int32_t (*set_option)(void *, const char *package_id, const char *option_id, const char *value);
  int32_t (*commit)(void *, const char *disc_path);
  const char *(*error)(void *);
  int32_t (*feature_count)(void *);
  int32_t (*feature_get)(void *, int32_t index, OrlixLauncherCModFeature *out);
  int32_t (*feature_option_get)(void *, const char *package_id, const char *feature_id, int32_t index,
                                OrlixLauncherCModOption *out);
  int32_t (*feature_choice_get)(void *, const char *package_id, const char *feature_id, const char *option_id,
                                int32_t index, OrlixLauncherCModChoice *out);
  int32_t (*feature_enable)(void *, const char *package_id, const char *feature_id, int32_t enabled);
  int32_t (*feature_set_option)(void *, const char *package_id, const char *feature_id, const char *option_id,
                                const char *value);
  int32_t (*diagnostic_count)(void *, const char *package_id, const char *feature_id);
  int32_t (*diagnostic_get)(void *, const char *package_id, const char *feature_id, int32_t index,
                            OrlixLauncherCModDiagnostic *out);
  const char *package_extension;
  const char *package_file_description;
  int32_t (*commit_netplay)(void *, const char *ignored);
  int32_t (*feature_resource_count)(void *, const char *package_id, const char *feature_id);
  int32_t (*feature_resource_get)(void *, const char *package_id, const char *feature_id, int32_t index,
                                  OrlixLauncherCModResource *out);
  int32_t (*feature_resource_set_path)(void *, const char *package_id, const char *feature_id,
                                       const char *resource_id, const char *path);
} OrlixLauncherCModProvider;

// The mod runtime's provider table, for the launcher configuration record.
const OrlixLauncherCModProvider *mod_runtime_launcher_provider(void);

#ifdef __cplusplus
}
#endif
