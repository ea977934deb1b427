#pragma once
// Where the benchmarks make their temporary files: TMPDIR when it is set (tools/bench_smoke.sh
// points it at a folder of its own, which it removes), else /tmp.
#include <cstdlib>
#include <string>

// A mkstemp/mkdtemp template for `name` (which ends in XXXXXX) in the temporary folder.
inline std::string bench_temp_template(const char *name) {
  const char *tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}
