#pragma once
// Real overlay objects for loader tests: small C files compiled by gcc into shared objects in a
// cache folder laid out as the runtime reads it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_context.h"

namespace overlay_objects {

// Runs a program from an argument vector and waits; true on exit status 0.
inline bool run_argv(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The C prelude every test object starts with: the context's leading registers and the ABI
// exports. Extra text adds the func_ exports.
inline std::string object_source(unsigned abi, const std::string &body, const std::string &extra_exports = "") {
  std::string s =
      "#include <stdint.h>\n"
      "typedef struct { uint32_t gpr[32]; uint32_t pc; } Ctx;\n"
      "static void **cb;\n"
      "typedef void (*CallFn)(Ctx *, uint32_t, uint32_t);\n"
      "uint32_t overlay_abi(void) { return " +
      std::to_string(abi) +
      "u; }\n"
      "void overlay_init(void **c) { cb = c; }\n"
      "void overlay_flush_cycles(void) {}\n" +
      extra_exports + body;
  return s;
}

inline bool write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return static_cast<bool>(f);
}

// Compiles the C text into so_path; the source goes beside it under a name the loader ignores.
inline bool build_object(const std::string &c_text, const std::string &so_path) {
  const std::string src = so_path + ".src.c";
  if (!write_file(src, c_text)) return false;
  const bool ok = run_argv({"gcc", "-shared", "-fPIC", "-O1", "-w", "-o", so_path, src});
  std::remove(src.c_str());
  if (ok) chmod(so_path.c_str(), 0755);
  return ok;
}

inline std::string tag_name(u32 config_hash) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "cg10_a4319b6f_gc%08x_f0", config_hash);
  return buf;
}

// Creates base/rel folder by folder with mode 0755 (only the folders below base are touched).
inline bool make_dirs(const std::string &base, const std::string &rel) {
  std::string cur = base;
  size_t i = 0;
  while (i < rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    cur += "/" + rel.substr(i, j - i);
    mkdir(cur.c_str(), 0755);
    chmod(cur.c_str(), 0755);
    i = j + 1;
  }
  struct stat st;
  return stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// RFC 4648 Base64 with padding, as capture files hold window bytes.
inline std::string base64(const std::uint8_t *p, size_t n) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (size_t i = 0; i < n; i += 3) {
    const u32 v = (u32(p[i]) << 16) | (i + 1 < n ? u32(p[i + 1]) << 8 : 0) | (i + 2 < n ? u32(p[i + 2]) : 0);
    s += k[(v >> 18) & 63];
    s += k[(v >> 12) & 63];
    s += i + 1 < n ? k[(v >> 6) & 63] : '=';
    s += i + 2 < n ? k[v & 63] : '=';
  }
  return s;
}

// A capture file of one window of code at a KSEG0 address with the given dispatch entries, and
// the project's tool run on it into folder; true when the tool built an object.
inline bool build_from_capture(const std::string &capture, u32 load_addr, const std::uint8_t *bytes, size_t size,
                               const std::vector<u32> &entries, const std::string &source_dir,
                               const std::string &folder) {
  char addr[16];
  std::snprintf(addr, sizeof addr, "0x%08X", load_addr);
  std::string list;
  for (u32 e : entries) {
    char one[16];
    std::snprintf(one, sizeof one, "\"0x%08X\"", e);
    list += (list.empty() ? "" : ", ") + std::string(one);
  }
  if (!write_file(capture, "[\n  {\n    \"load_addr\": \"" + std::string(addr) + "\",\n    \"size\": " +
                               std::to_string(size) + ",\n    \"bytes_b64\": \"" + base64(bytes, size) +
                               "\",\n    \"dispatch_entry_pcs\": [" + list + "]\n  }\n]\n"))
    return false;
  return run_argv({"python3", source_dir + "/tools/overlay_build.py", "--captures", capture, "--out-dir", folder});
}

}  // namespace overlay_objects
