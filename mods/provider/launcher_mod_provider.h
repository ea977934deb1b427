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

// Long work under way on a job of its own (Play's derived disc, an install, a removal): what the launcher
// draws while it waits.
typedef struct OrlixLauncherCModWork {
  int32_t kind;  // 1 Play's commit, 2 an install, 3 a removal
  char step[96];  // what is being done, as the player reads it
  int64_t done;
  int64_t total;  // bytes of the step's whole; 0 when not counted
  int64_t quiet_ms;  // how long the folder has not answered; 0 while it answers
  char quiet[160];  // the line that says so, empty while it answers
  int32_t cancelled;
} OrlixLauncherCModWork;

// The launcher's reads of the player's files, lent to the provider for the reads it makes while
// the window is drawn (the preview's check of the mods' files, a chosen path looked at again): each
// runs where a folder that does not answer holds no one, and the launcher's notice says what it
// waits for. body runs once with arg on the read's own thread; release, when given, frees arg once
// the read is done with it, on whichever thread that is. kind names the question, a newer read of
// the same kind overtaking an older one; what names it for the player.
typedef struct OrlixLauncherCModReads {
  void *user_data;
  void (*read_later)(void *user_data, const char *kind, const char *what, void (*body)(void *arg),
                     void (*release)(void *arg), void *arg);
} OrlixLauncherCModReads;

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
  // 2: under way on a job of its own, its end told by work_poll as 1 or 0.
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
  // The same as commit and install, for a launcher that draws its window meanwhile: 1 done,
  // 0 failed (error says why), 2 under way on a job of its own. While under way, work_poll fills
  // the progress and answers 2; then 1 or 0 as the operation would have. work_cancel ends it.
  int32_t (*commit_start)(void *, const char *disc_path);
  int32_t (*install_start)(void *, const char *archive_path);
  int32_t (*work_poll)(void *, OrlixLauncherCModWork *out);
  void (*work_cancel)(void *);
  // 1 while the preview is being checked anew after a change (the last one is still given until
  // then), else 0; the answer is taken when it has come.
  int32_t (*preview_checking)(void *);
  // A resource path chosen, for a launcher that draws its window meanwhile, in two halves.
  // resource_path_kind looks at the path and at nothing else, so it may be called on a thread of
  // the launcher's own where the path's folder holds no one: 0 neither, 1 a file, 2 a folder.
  // feature_resource_take_path then takes or refuses the choice with that kind, answering as
  // feature_resource_set_path does, and asks nothing of the path's folder.
  int32_t (*resource_path_kind)(void *, const char *path);
  int32_t (*feature_resource_take_path)(void *, const char *package_id, const char *feature_id,
                                        const char *resource_id, const char *path, int32_t kind);
  // The launcher's reads, for those the provider makes (copied; null: made in place, the caller
  // waiting for them).
  void (*set_reads)(void *, const OrlixLauncherCModReads *reads);
} OrlixLauncherCModProvider;

// The mod runtime's provider table, for the launcher configuration record.
const OrlixLauncherCModProvider *mod_runtime_launcher_provider(void);
// The launcher's window has closed with work under way: it is cancelled and waited for at most
// wait_ms, so that what it made goes with it; 0 when it had not ended by then.
int32_t mod_runtime_launcher_work_abandon(long wait_ms);

#ifdef __cplusplus
}
#endif
