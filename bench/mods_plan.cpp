// Mod plans: resolving and fingerprinting 100 installed packages with 1,000 patches, and the
// cost the sector patcher adds to each sector read (none of the mods touching it, or a plan
// with many patched sectors elsewhere on the disc). Run by hand.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "mods/manifest/mod_values.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "mods/sector_patch.h"

namespace {

using namespace VantrelV4;

constexpr int kPackages = 100;
constexpr int kPatchesPerPackage = 10;

// Built once, on the first call, and shared by the repetitions, so package construction stays out
// of the timed loop. Callers get a reference to the one manager and only read it through const.
ModPackageManager &manager_with_packages() {
  static ModPackageManager m = [] {
    ModPackageManager pm;
    for (int p = 0; p < kPackages; ++p) {
      ModPackage pkg;
      pkg.format_version = 5;
      pkg.id = "pkg" + std::to_string(p);
      pkg.version = "1." + std::to_string(p % 7) + ".0";
      pkg.targets.push_back({"*", "", ""});
      ModFeature f;
      f.id = "legacy";
      f.legacy = true;
      pkg.features.push_back(f);
      ModOption o;
      o.feature = "legacy";
      o.id = "level";
      o.type = ModOptionType::integer;
      o.min = 0;
      o.max = 255;
      o.default_value = "3";
      pkg.options.push_back(o);
      // The packages form one chain: pkg99 needs pkg98, and so on down to pkg0, which needs
      // nothing. The lowest version handed out is 1.0.0, so the range holds for each link.
      if (p > 0) pkg.dependencies.push_back({"pkg" + std::to_string(p - 1), ">=1.0.0"});
      for (int i = 0; i < kPatchesPerPackage; ++i) {
        ModPatch patch;
        patch.feature = "legacy";
        const bool disc = i % 2;
        patch.target = disc ? ModPatchTarget::disc_user : ModPatchTarget::main_exe;
        // The running index p * 10 + i is unique across packages, so no two patches overlap.
        // Package 3, patch 5 gives index 35, a disc offset of 35 * 2048 + 16 = 71696; patch 4
        // gives index 34, the address 0x80010000 + 272 = 0x80010110.
        patch.offset = disc ? (p * kPatchesPerPackage + i) * 2048LL + 16 : 0x80010000LL + (p * kPatchesPerPackage + i) * 8;
        patch.expected = {0, 0, 0, 0};
        // Patches 0, 3, 6 and 9 take their bytes from the option's value, the other six carry
        // literal bytes, so both kinds are resolved.
        if (i % 3 == 0) {
          patch.option = "level";
          patch.encoding = ModValueEncoding::u16le;
        } else {
          patch.replace = {1, 2, 3, static_cast<std::uint8_t>(i)};
        }
        patch.order = i;
        pkg.patches.push_back(patch);
      }
      pm.packages[pkg.id][pkg.version] = pkg;
      pm.selections[pkg.id].enabled = true;
    }
    return pm;
  }();
  return m;
}

void BM_ResolveAndFingerprint100Packages(benchmark::State &state) {
  const ModPackageManager &m = manager_with_packages();
  const std::string disc(64, 'a');
  std::size_t writes = 0;
  for (auto _ : state) {
    ModResolution r = m.resolve("SLUS-00001", "", disc);
    if (!r.ok) state.SkipWithError(r.errors.front().c_str());
    writes = r.writes.size();
    benchmark::DoNotOptimize(r.fingerprint);
  }
  state.counters["writes"] = static_cast<double>(writes);
}
BENCHMARK(BM_ResolveAndFingerprint100Packages)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Installs a plan with writes on `patched` sectors spread over the disc (none when 0).
void install_disc_plan(int patched) {
  // The process id keeps two runs at the same time from sharing a folder.
  static const std::string root = (std::filesystem::temp_directory_path() / ("bench_mods_" + std::to_string(getpid()))).string();
  mod_runtime_initialize(root, "G", 0x80010000, "", nullptr);
  RuntimeMods &m = state();
  m.plan = ModResolution();
  m.plan.ok = !!patched;
  for (int i = 0; i < patched; ++i) {
    ModResolution::Write w;
    w.target = i % 2 ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
    // Both kinds land on byte 100 of sector 2 * i, in their own sector size: i = 3 gives 6 * 2048
    // + 100 = 12388. Patched sectors are therefore all even, which the read benchmark relies on.
    w.offset = static_cast<std::uint64_t>(i) * 2 * (i % 2 ? 2048 : 2352) + 100;
    w.expected = {0, 0};
    w.replace = {1, 1};
    m.plan.writes.push_back(w);
  }
  // The plan was filled in directly, so the indexes are rebuilt after the last write is in.
  mod_runtime_rebuild_indexes(m);
  mod_runtime_enable_disc_patches();
}

void BM_SectorPatchUnpatchedRead(benchmark::State &state) {
  const int patched = static_cast<int>(state.range(0));
  install_disc_plan(patched);
  std::vector<u8> sector(2352, 0);
  sector[15] = 2;  // Mode 2 Form 1: a raw read makes both passes
  // Counts reads, not sectors: masked and doubled, it moves the read through odd sectors 200001 to
  // 331071, then round again. The largest plan ends at sector 199998.
  u32 lba = 1;
  for (auto _ : state) {
    // Odd LBAs above the patched range carry no patch.
    mod_runtime_patch_disc_sector(200001 + (lba & 0xFFFF) * 2, 1, sector.data(), sector.size());
    ++lba;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SectorPatchUnpatchedRead)->Arg(0)->Arg(1000)->Arg(100000)->UseRealTime()->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
