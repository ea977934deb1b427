/*
 * Settles a collected plan into one that can be applied as a whole, or empties it and leaves the
 * reasons. finish_plan takes plugins, then writes, then overlays, and each step rebuilds its list
 * from records that do not clash with one already kept. Writes go first because overlays are
 * compared with the surviving writes. Clashes pass through report, which fills both errors and
 * diagnostics, and a single error, from here or from collection, empties the lists. The
 * fingerprint is taken last, from text that covers the package choices and the deduplicated
 * records.
 */
#include "mods/resolve/plan_consistency.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "core/sha256.h"
#include "mods/manifest/mod_values.h"

namespace VantrelV4 {

std::string fingerprint_bytes(const ModBytes &bytes) {
  u8 digest[32];
  psx_sha256_compute(bytes.data(), bytes.size(), digest);
  return hex_bytes(ModBytes(digest, digest + 32));
}

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRIx64, v);
  return buf;
}

// The range is half-open and one byte long: position 0x1f800 in the executable reads
// main_exe:0x1f800-0x1f801. Clashes are reported by their first byte, not by their full extent.
std::string byte_resource(ModPatchTarget target, std::uint64_t pos) {
  return std::string(mod_target_word(target)) + ":0x" + hex(pos) + "-0x" + hex(pos + 1);
}

void report(ModResolution &plan, const std::string &package, const std::string &feature,
            const std::string &middle, const std::string &resource, const std::string &other_package,
            const std::string &other_feature) {
  ModResolution::Diagnostic d;
  d.message = package + "/" + feature + middle + resource + " with " + other_package + "/" + other_feature;
  d.resource = resource;
  d.package = package;
  d.feature = feature;
  d.other_package = other_package;
  d.other_feature = other_feature;
  plan.errors.push_back(d.message);
  plan.diagnostics.push_back(std::move(d));
}

// Shape rules that the later steps index by. A guard is required, and a plain write replaces
// exactly as many bytes as it guards. A sparse write leaves replace empty, and its fields must be
// non-empty, ascending, apart from each other and inside the guard. With an 8-byte guard, two-byte
// fields at 0 and 4 pass (end is 2, then 6), while a second field at 1 fails because 1 is below 2.
bool well_formed(const Write &w) {
  if (w.expected.empty()) return false;
  if (w.fields.empty()) return w.replace.size() == w.expected.size();
  if (!w.replace.empty()) return false;
  std::uint64_t end = 0;
  for (const Write::Field &f : w.fields) {
    if (f.replace.empty() || f.offset < end) return false;
    end = f.offset + f.replace.size();
    if (end > w.expected.size()) return false;
  }
  return true;
}

// The new byte a write puts at an absolute position, or nothing when it does not own it.
std::optional<std::uint8_t> owned_byte(const Write &w, std::uint64_t pos) {
  // The subtraction below is unsigned, so an earlier position has to leave here or rel would wrap
  // to a huge number.
  if (pos < w.offset) return std::nullopt;
  const std::uint64_t rel = pos - w.offset;
  if (w.fields.empty()) {
    if (rel < w.replace.size()) return w.replace[rel];
    return std::nullopt;
  }
  for (const Write::Field &f : w.fields)
    if (rel >= f.offset && rel < f.offset + f.replace.size()) return f.replace[rel - f.offset];
  return std::nullopt;
}

// The target is not compared, since check_writes has already matched it. Package and feature are
// left out too, so the same patch from two packages counts as a duplicate and stays credited to
// the first.
bool same_write(const Write &a, const Write &b) {
  if (a.offset != b.offset || a.expected != b.expected || a.replace != b.replace ||
      a.fields.size() != b.fields.size())
    return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].offset != b.fields[i].offset || a.fields[i].replace != b.fields[i].replace) return false;
  return true;
}

// Owned spans of a write as absolute [begin, end) ranges, in ascending order.
template <class Fn>
void for_each_owned_span(const Write &w, Fn fn) {
  if (w.fields.empty())
    fn(w.offset, w.offset + w.replace.size());
  else
    for (const Write::Field &f : w.fields) fn(w.offset + f.offset, w.offset + f.offset + f.replace.size());
}

// Tests each write against those already kept, in resolution order. Identical writes merge
// silently, and overlapping ones may both stay if they agree.
void check_writes(ModResolution &plan) {
  std::vector<Write> kept;
  for (Write &w : plan.writes) {
    if (!well_formed(w)) {
      plan.errors.push_back(w.package + "/" + w.feature + ": resolver emitted invalid write");
      continue;
    }
    bool refused = false;
    for (const Write &p : kept) {
      if (p.target != w.target) continue;
      if (same_write(w, p)) {
        refused = true;
        break;
      }
      const std::uint64_t lo = std::max(w.offset, p.offset);
      const std::uint64_t hi = std::min(w.offset + w.expected.size(), p.offset + p.expected.size());
      // Owned bytes lie inside the guard, so writes with disjoint guards never conflict.
      if (lo >= hi) continue;
      // Both guards describe the bytes present before patching, so they must agree over the whole
      // overlap, even where neither write changes anything; otherwise no image could satisfy both.
      std::optional<std::uint64_t> guard_at;
      for (std::uint64_t pos = lo; pos < hi; ++pos)
        if (w.expected[pos - w.offset] != p.expected[pos - p.offset]) {
          guard_at = pos;
          break;
        }
      if (guard_at) {
        report(plan, w.package, w.feature, " has an incompatible guard at ", byte_resource(w.target, *guard_at),
               p.package, p.feature);
        refused = true;
        break;
      }
      // Scanning the spans of w is enough, because a clash needs a byte owned by both. If w owns
      // bytes 0-1 and p owns 4-5 under a shared guard, both stay, as they do when both put the
      // same value in one byte. mine has a value here because pos comes from w's own spans.
      std::optional<std::uint64_t> collide_at;
      for_each_owned_span(w, [&](std::uint64_t b, std::uint64_t e) {
        for (std::uint64_t pos = b; pos < e && !collide_at; ++pos) {
          auto mine = owned_byte(w, pos);
          auto theirs = owned_byte(p, pos);
          if (theirs && *mine != *theirs) collide_at = pos;
        }
      });
      if (collide_at) {
        report(plan, w.package, w.feature, " collides at ", byte_resource(w.target, *collide_at), p.package,
               p.feature);
        refused = true;
        break;
      }
    }
    if (!refused) kept.push_back(std::move(w));
  }
  plan.writes = std::move(kept);
}

// An overlay may cover bytes that a write or another overlay also sets, as long as the values are
// equal; both records then stay.
void check_overlays(ModResolution &plan) {
  std::vector<Overlay> kept;
  for (Overlay &o : plan.overlays) {
    const std::uint64_t ob = o.offset, oe = o.offset + o.payload.size();
    bool refused = false;
    for (const Write &w : plan.writes) {
      if (w.target != o.target) continue;
      std::optional<std::uint64_t> at;
      for_each_owned_span(w, [&](std::uint64_t b, std::uint64_t e) {
        for (std::uint64_t pos = std::max(b, ob); pos < std::min(e, oe) && !at; ++pos)
          if (*owned_byte(w, pos) != o.payload[pos - ob]) at = pos;
      });
      if (at) {
        report(plan, o.package, o.feature, " collides at ", byte_resource(o.target, *at), w.package, w.feature);
        refused = true;
        break;
      }
    }
    for (std::size_t i = 0; !refused && i < kept.size(); ++i) {
      const Overlay &p = kept[i];
      const std::uint64_t pb = p.offset, pe = p.offset + p.payload.size();
      // Ranges that merely touch do not overlap: [0,4) and [4,8) give 4 >= 4 and are skipped.
      if (p.target != o.target || std::max(ob, pb) >= std::min(oe, pe)) continue;
      // A duplicate has to match in the expected hash too. Overlays that differ there or in offset
      // go on to the byte comparison.
      if (p.offset == o.offset && p.payload == o.payload && p.expected_sha256 == o.expected_sha256) {
        refused = true;
        break;
      }
      for (std::uint64_t pos = std::max(ob, pb); pos < std::min(oe, pe); ++pos)
        if (o.payload[pos - ob] != p.payload[pos - pb]) {
          report(plan, o.package, o.feature, " collides at ", byte_resource(o.target, pos), p.package, p.feature);
          refused = true;
          break;
        }
    }
    if (!refused) kept.push_back(std::move(o));
  }
  plan.overlays = std::move(kept);
}

}  // namespace

// The order of the lists counts: the same records in another order give another fingerprint, and
// so does any change to the wording here. Disabled features and their options are written too.
// Overlays and derived discs are represented by hashes, a picked resource by its path.
std::string plan_canonical_text(const ModPackageManager &manager, const ModResolution &plan,
                                const std::string &disc_sha256) {
  static const ModSelection kEmpty;
  std::string t = "source_disc=" + disc_sha256 + "\n";
  for (const ModPackage *pkg : plan.packages) {
    auto s = manager.selections.find(pkg->id);
    const ModSelection &sel = s == manager.selections.end() ? kEmpty : s->second;
    t += pkg->id + "@" + pkg->version + "\n";
    for (const ModFeature &f : pkg->features) {
      t += "feature:" + f.id + "=" + (is_feature_enabled(*pkg, sel, f) ? "enabled" : "disabled") + "\n";
      for (const ModOption &o : pkg->options)
        if (o.feature == f.id)
          t += "feature:" + f.id + ":" + o.id + "=" + effective_option_value(*pkg, sel, f.id, o.id) + "\n";
    }
  }
  for (const Write &w : plan.writes) {
    if (w.fields.empty()) {
      t += std::string(mod_target_word(w.target)) + "@" + hex(w.offset) + ":" + hex_bytes(w.expected) + ">" +
           hex_bytes(w.replace);
    } else {
      t += std::string("sparse_") + mod_target_word(w.target) + "@" + hex(w.offset) + ":guard=" +
           hex_bytes(w.expected) + ":owned=";
      for (const Write::Field &f : w.fields) t += hex(f.offset) + "=" + hex_bytes(f.replace) + ",";
    }
    t += ":" + w.package + ":" + w.feature + "\n";
  }
  for (const Overlay &o : plan.overlays)
    t += std::string(o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
         hex(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package + ":" + o.feature + "\n";
  for (const auto &d : plan.derived_discs)
    t += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
         d.output_sha256 + ":" + d.package + "\n";
  for (const auto &p : plan.plugins) t += "plugin:" + p.id + ":" + p.package + ":" + p.feature + "\n";
  for (const auto &r : plan.resources)
    t += "resource:" + r.package + ":" + r.feature + ":" + r.id + "=" + r.path.string() + "\n";
  return t;
}

void finish_plan(const ModPackageManager &manager, ModResolution &plan, const std::string &disc_sha256) {
  if (plan.derived_discs.size() >= 2) {
    std::string m = "more than one derived-disc provider is active: ";
    for (std::size_t i = 0; i < plan.derived_discs.size(); ++i)
      m += (i ? ", " : "") + plan.derived_discs[i].package;
    plan.errors.push_back(m);
  }
  std::vector<ModResolution::Plugin> plugins;
  for (auto &p : plan.plugins) {
    // The first claim on a plugin id wins. A repeat from the same package and feature is dropped
    // quietly; one from elsewhere is an error.
    const ModResolution::Plugin *same = nullptr;
    for (const auto &k : plugins)
      if (k.id == p.id) {
        same = &k;
        break;
      }
    if (!same)
      plugins.push_back(std::move(p));
    else if (same->package != p.package || same->feature != p.feature)
      report(plan, p.package, p.feature, " collides at ", "plugin:" + p.id, same->package, same->feature);
  }
  plan.plugins = std::move(plugins);
  check_writes(plan);
  check_overlays(plan);
  if (plan.errors.empty()) {
    plan.fingerprint = fingerprint_text(plan_canonical_text(manager, plan, disc_sha256));
    plan.ok = true;
    return;
  }
  // errors and diagnostics are not cleared, as they are all that a failed plan has to tell.
  plan.packages.clear();
  plan.writes.clear();
  plan.overlays.clear();
  plan.derived_discs.clear();
  plan.plugins.clear();
  plan.resources.clear();
  plan.fingerprint.clear();
  plan.ok = false;
}

}  // namespace VantrelV4
