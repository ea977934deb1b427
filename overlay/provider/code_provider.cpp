#include "overlay/provider/code_provider.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/json_text.h"
#include "overlay/overlay_loader.h"

namespace {

int s_backend = 0;
int s_toolchain = -1;
std::vector<std::string> s_cmd;
std::string s_cwd, s_cache, s_captures;
int s_state = 0;  // 0 idle, 1 running, 2 done
u32 s_fails = 0, s_rescans = 0, s_consecutive = 0;
u64 s_retry_ms = 0;
std::string s_degraded;
u32 s_shard_fail_total = 0;
int s_shard_result_seen = 0;

int kind_of(const char *w) {
  if (!w) return OVERLAY_BACKEND_AUTO;
  if (!std::strcmp(w, "gcc")) return OVERLAY_BACKEND_GCC;
  if (!std::strcmp(w, "tcc")) return OVERLAY_BACKEND_TCC;
  if (!std::strcmp(w, "auto-no-gcc")) return OVERLAY_BACKEND_AUTO_NO_GCC;
  return OVERLAY_BACKEND_AUTO;
}

const CodeProvider kGcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                           autocompile_poll_main};
const CodeProvider *s_active = &kGcc;

// Only an executable regular file counts as a compiler.
bool executable_file(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

}  // namespace

int overlay_backend_resolve(const char *wanted, int gcc_toolchain) {
  int k = kind_of(wanted);
  bool decided = false;
  if (const char *e = std::getenv("PSX_OVERLAY_BACKEND"); e && *e) {
    decided = true;
    if (!std::strcmp(e, "gcc")) k = OVERLAY_BACKEND_GCC;
    else if (!std::strcmp(e, "tcc") || !std::strcmp(e, "auto-no-gcc")) k = OVERLAY_BACKEND_TCC;
    else if (!std::strcmp(e, "auto")) k = OVERLAY_BACKEND_AUTO;
    else decided = false;
  }
  (void)decided;
  if (k == OVERLAY_BACKEND_AUTO_NO_GCC) k = OVERLAY_BACKEND_TCC;
  if (k == OVERLAY_BACKEND_AUTO) k = gcc_toolchain ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
  s_backend = k;
  return k;
}

const char *overlay_backend_name(int kind) {
  switch (kind) {
    case OVERLAY_BACKEND_GCC: return "gcc";
    case OVERLAY_BACKEND_TCC: return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
    default: return "auto";
  }
}

int overlay_backend_active() { return s_backend; }

int autocompile_toolchain_available() {
  if (s_toolchain >= 0) return s_toolchain;
  s_toolchain = 0;
  const char *path = std::getenv("PATH");
  if (!path) return 0;
  const char *p = path;
  while (!s_toolchain) {
    const char *end = std::strchr(p, ':');
    const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (!end && n >= 480) break;
    if (n > 0 && n <= 479) {
      for (const char *tool : {"gcc", "tcc", "cc"})
        if (executable_file(std::string(p, n) + "/" + tool)) {
          s_toolchain = 1;
          break;
        }
    }
    if (!end) break;
    p = end + 1;
  }
  return s_toolchain;
}

void autocompile_configure(const std::vector<std::string> &argv, const char *working_folder) {
  s_cmd = argv;
  s_cwd = working_folder ? std::string(working_folder).substr(0, 511) : "";
}

void autocompile_set_cache_paths(const char *cache_folder, const char *captures_path) {
  s_cache = cache_folder ? std::string(cache_folder).substr(0, 511) : "";
  s_captures = captures_path ? std::string(captures_path).substr(0, 511) : "";
}

const std::vector<std::string> &autocompile_command() { return s_cmd; }
std::string autocompile_working_folder() { return s_cwd; }
int autocompile_configured() { return s_cmd.empty() ? 0 : 1; }
int autocompile_busy() { return s_state != 0; }
// No compile worker runs in this build: requests are declined.
int autocompile_request() { return 0; }

void autocompile_poll_main() {
  if (s_state != 2) return;
  s_state = 0;
  overlay_loader_rescan();
  ++s_rescans;
  ++s_fails;
  if (s_consecutive <= 30) ++s_consecutive;
  if (s_consecutive == 1) {
    s_retry_ms = 1000;
  } else {
    const u32 sh = s_consecutive - 1 < 18 ? s_consecutive - 1 : 18;
    const u64 v = 1000ull << sh;
    s_retry_ms = v < 300000 ? v : 300000;
  }
}

void autocompile_shutdown() {}
const char *autocompile_degraded_reason() { return s_degraded.empty() ? nullptr : s_degraded.c_str(); }

int autocompile_status_json(char *buffer, int size) {
  // Bounded, so that the status fragment keeps room for its other fields.
  char reason[713];
  psx_json_escape_into(reason, sizeof reason, s_degraded);
  static const char *const kStates[] = {"idle", "running", "done"};
  const int n = std::snprintf(
      buffer, static_cast<size_t>(size > 0 ? size : 0),
      "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
      "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
      "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
      "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
      "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
      "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
      "\"output_tail\":\"%s\"}",
      s_degraded.empty() ? 0 : 1, reason, autocompile_configured(), kStates[s_state], 0u, s_fails, s_rescans,
      -1, s_consecutive, static_cast<unsigned long long>(s_retry_ms), 0u, 0u, 0u, s_shard_fail_total,
      s_shard_result_seen, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull, "");
  return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

std::vector<std::string> autocompile_split_command(const std::string &text) {
  std::vector<std::string> out;
  std::string cur;
  bool have = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < text.size()) cur.push_back(text[++i]);
      else cur.push_back(c);
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      have = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      cur.push_back(text[++i]);
      have = true;
    } else {
      cur.push_back(c);
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

int autocompile_run_argv(const std::vector<std::string> &argv, const char *working_folder) {
  if (argv.empty()) return -1;
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (working_folder && *working_folder && chdir(working_folder) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void code_provider_init(const char *wanted, int gcc_toolchain) {
  overlay_backend_resolve(wanted, gcc_toolchain);
  s_active = &kGcc;
}

const CodeProvider *code_provider_active() { return s_active; }
