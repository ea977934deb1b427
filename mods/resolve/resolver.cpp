// Turning installed packages and the user's choices into the guarded patch plan for one game.
// Every problem becomes a message in the plan; only a broken package set stops collection.
#include <algorithm>
#include <limits>
#include <map>

#include "mods/manifest/mod_values.h"
#include "mods/package/package_manager.h"
#include "mods/plugin/plugin_registry.h"
#include "mods/resolve/plan_consistency.h"
#include "mods/zip/zip_reader.h"

namespace VantrelV4 {

const char *mod_target_word(ModPatchTarget target) {
  switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    case ModPatchTarget::disc_user: return "disc_user";
  }
  return "main_exe";
}

namespace {

using ActiveMap = std::map<std::string, const ModPackage *>;

const ModSelection &selection_of(const ModSelectionMap &selections, const std::string &id) {
  static const ModSelection kEmpty;
  auto it = selections.find(id);
  return it == selections.end() ? kEmpty : it->second;
}

bool feature_counts(const ModPackage &pkg, const ModSelection &sel, const std::string &feature) {
  const ModFeature *f = find_feature(pkg, feature);
  return f && is_feature_enabled(pkg, sel, *f);
}

// All conditions must match, and an empty map holds. Values are compared as text, so "01" does not
// match "1"; an option without a stored value is judged by its default.
bool conditions_hold(const ModPackage &pkg, const ModSelection &sel, const std::string &feature,
                     const ModStringMap &conditions) {
  for (const auto &[option, value] : conditions)
    if (effective_option_value(pkg, sel, feature, option) != value) return false;
  return true;
}

bool integer_predicate_holds(std::int64_t v, ModIntegerPredicateOp op, std::int64_t w) {
  switch (op) {
    case ModIntegerPredicateOp::eq: return v == w;
    case ModIntegerPredicateOp::ne: return v != w;
    case ModIntegerPredicateOp::lt: return v < w;
    case ModIntegerPredicateOp::le: return v <= w;
    case ModIntegerPredicateOp::gt: return v > w;
    case ModIntegerPredicateOp::ge: return v >= w;
  }
  return false;
}

// The value text plus addend as an encodable number; false when it is no canonical integer,
// overflows, or lies outside the encoding's range.
bool encoded_number(const std::string &value, std::int64_t addend, ModValueEncoding encoding,
                    std::uint64_t &n) {
  std::int64_t v = 0;
  if (!parse_canonical_int64(value, v)) return false;
  // The signed addition is checked for overflow before the range test, since a wrapped sum could
  // look valid. With value "10" and addend -1 the result is 9; with "0" it is -1 and is refused.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(v, addend, &sum)) return false;
  if (sum < 0 || sum > encoding_max(encoding)) return false;
  n = static_cast<std::uint64_t>(sum);
  return true;
}

// Writes n into bytes at pos in the encoding; the LUI/ORI pair keeps its opcode and register
// bits and takes the upper half in the LUI immediate, the lower half in the ORI immediate.
void put_encoded(ModBytes &bytes, std::size_t pos, std::uint64_t n, ModValueEncoding encoding) {
  // For n = 0x80123456 the bytes at 0 and 1 become 12 80 and those at 4 and 5 become 56 34. ORI
  // zero-extends its immediate, so the upper half needs no carry adjustment, unlike in a LUI/ADDIU
  // pair.
  if (encoding == ModValueEncoding::mips_lui_ori_u32) {
    bytes[pos + 0] = static_cast<std::uint8_t>(n >> 16);
    bytes[pos + 1] = static_cast<std::uint8_t>(n >> 24);
    bytes[pos + 4] = static_cast<std::uint8_t>(n);
    bytes[pos + 5] = static_cast<std::uint8_t>(n >> 8);
    return;
  }
  // Low byte first: with a width of 2, 0x1234 is stored as 34 12.
  const std::int64_t width = encoding_width(encoding);
  for (std::int64_t i = 0; i < width; ++i) bytes[pos + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// The sort is stable, so records with equal order keep the sequence in which the package lists
// them.
template <class T>
std::vector<const T *> sorted_by_order(std::vector<const T *> items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const T *a, const T *b) { return a->order < b->order; });
  return items;
}

// Builds one plan in four steps that must run in this order: activate fills active_,
// check_packages tests it, order turns it into the package list, and collect walks that list.
// Manager and plan are held by reference and must outlive the object. The first three steps carry
// on after an error, so the user gets the problems of all packages at once.
class Resolver {
 public:
  Resolver(const ModPackageManager &m, ModResolution &plan) : m_(m), plan_(plan) {}

  void activate(const std::string &game_id, const std::string &exe, const std::string &disc);
  void check_packages();
  void order();
  void collect();

 private:
  void err(const std::string &text) { plan_.errors.push_back(text); }
  void visit(const std::string &id, std::map<std::string, int> &state);
  void collect_derived_discs(const ModPackage &pkg, const ModSelection &sel);
  void collect_patches(const ModPackage &pkg, const ModSelection &sel);
  void collect_overlays(const ModPackage &pkg, const ModSelection &sel);
  void collect_plugins(const ModPackage &pkg, const ModSelection &sel);
  void collect_resources(const ModPackage &pkg, const ModSelection &sel);
  bool replace_from(const ModPackage &pkg, const ModSelection &sel, const ModPatch &p,
                    ModResolution::Write &w);
  bool sparse(const ModPackage &pkg, const ModSelection &sel, const ModPatch &p,
              ModResolution::Write &w);

  const ModPackageManager &m_;
  ModResolution &plan_;
  // The chosen version of each active package by id. Iterating in sorted id order keeps the plan
  // the same from run to run.
  ActiveMap active_;
  std::uint64_t payload_total_ = 0;
};

// Activates packages that have at least one enabled feature. A package that cannot be found is an
// error only if a selection exists for its id. One matching target is enough; game "*" and an
// empty hash match anything, but game, executable and disc must all match within the same target
// entry.
void Resolver::activate(const std::string &game_id, const std::string &exe, const std::string &disc) {
  for (const auto &[id, versions] : m_.packages) {
    (void)versions;
    const ModSelection &sel = selection_of(m_.selections, id);
    const ModPackage *pkg = find_selected(m_.packages, id, sel);
    if (!pkg) {
      if (m_.selections.count(id)) err("selected package/version is not installed: " + id);
      continue;
    }
    if (!has_enabled_feature(*pkg, sel)) continue;
    bool targets = false;
    for (const ModTarget &t : pkg->targets)
      if ((t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
          (t.disc_sha256.empty() || t.disc_sha256 == disc))
        targets = true;
    if (targets)
      active_[id] = pkg;
    else
      err(kPackageNotTargeted + id);
  }
}

// Looks at active packages alone, so an installed but disabled dependency counts as missing, and a
// conflict with a disabled package does no harm.
void Resolver::check_packages() {
  for (const auto &[id, pkg] : active_) {
    const ModSelection &sel = selection_of(m_.selections, id);
    for (const ModRequirement &dep : pkg->dependencies) {
      auto it = active_.find(dep.id);
      if (it == active_.end())
        err(id + " requires enabled package " + dep.id);
      else if (!version_satisfies(it->second->version, dep.version))
        err(id + " requires " + dep.id + " " + dep.version);
    }
    for (const std::string &c : pkg->conflicts)
      if (active_.count(c)) err(id + " conflicts with " + c);
    std::string feature, message;
    if (!package_constraints_satisfied(*pkg, sel, &feature, &message))
      err(id + "/" + feature + ": " + message);
    // Tests values the user stored, not defaults, and only for enabled features, so a bad leftover
    // value in a disabled feature does not block the plan.
    if (m_.selections.count(id)) {
      for (const ModOption &o : pkg->options) {
        const ModFeature *f = find_feature(*pkg, o.feature);
        if (!f || !is_feature_enabled(*pkg, sel, *f)) continue;
        const std::string *stored = nullptr;
        if (f->legacy) {
          auto v = sel.values.find(o.id);
          if (v != sel.values.end()) stored = &v->second;
        } else {
          auto fe = sel.features.find(f->id);
          if (fe == sel.features.end()) continue;
          auto v = fe->second.values.find(o.id);
          if (v != fe->second.values.end()) stored = &v->second;
        }
        if (stored && !valid_option_value(o, *stored))
          err(id + "/" + f->id + ": invalid value for " + o.id);
      }
    }
    // Checked here so that an unknown name stops resolution before collect looks it up; 8 is the
    // length of "builtin:".
    if (pkg->resolver.rfind("builtin:", 0) == 0) {
      const std::string name = pkg->resolver.substr(8);
      if (!mod_builtin_resolver_find(name)) err(id + ": built-in resolver is unavailable: " + name);
    }
  }
}

// Depth-first walk that appends a package after its dependencies. State 0 is new, 1 is on the
// current path and 2 is done; meeting a 1 again means the path has come back to itself. If a needs
// b and c, and c needs b, the result is b, c, a.
void Resolver::visit(const std::string &id, std::map<std::string, int> &state) {
  int &s = state[id];
  if (s == 2) return;
  if (s == 1) {
    err("dependency cycle includes " + id);
    return;
  }
  s = 1;
  const ModPackage *pkg = active_.at(id);
  // Inactive dependencies were already reported by check_packages, and active_.at would throw for
  // them. Sorting makes the order independent of how the package lists them.
  std::vector<std::string> deps;
  for (const ModRequirement &d : pkg->dependencies)
    if (active_.count(d.id)) deps.push_back(d.id);
  std::sort(deps.begin(), deps.end());
  for (const std::string &d : deps) visit(d, state);
  state[id] = 2;
  plan_.packages.push_back(pkg);
}

void Resolver::order() {
  std::map<std::string, int> state;
  for (const auto &[id, pkg] : active_) {
    (void)pkg;
    visit(id, state);
  }
}

void Resolver::collect_derived_discs(const ModPackage &pkg, const ModSelection &sel) {
  if (pkg.features.empty() || !pkg.features[0].legacy || !sel.enabled) return;
  for (const ModDerivedDisc &d : pkg.derived_discs) {
    if (!conditions_hold(pkg, sel, "legacy", d.conditions)) continue;
    plan_.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, pkg.id});
  }
}

// Returns false when there is nothing to write, and also after an encoding error, which is in the
// plan by then. With omit_when_default set, the option's default value drops the write; without
// it, a value that reproduces the guarded bytes does.
bool Resolver::replace_from(const ModPackage &pkg, const ModSelection &sel, const ModPatch &p,
                            ModResolution::Write &w) {
  const std::string v = effective_option_value(pkg, sel, p.feature, p.option);
  const ModOption *option = find_option(pkg, p.feature, p.option);
  if (p.omit_when_default && option && v == option->default_value) return false;
  std::uint64_t n = 0;
  if (!encoded_number(v, p.addend, p.encoding, n)) {
    err(pkg.id + "/" + p.feature + ": could not encode replace_from option " + p.option);
    return false;
  }
  // Starting from the guard bytes gives replace the same length as expected, which well_formed
  // demands, and leaves the bytes outside the encoded value as they were.
  w.replace = p.expected;
  put_encoded(w.replace, static_cast<std::size_t>(p.value_offset), n, p.encoding);
  return !(w.replace == w.expected && !p.omit_when_default);
}

// Leaves out fields that would just put back the guarded bytes, so another write is free to change
// them. False means that no field remained or that an option could not be encoded.
bool Resolver::sparse(const ModPackage &pkg, const ModSelection &sel, const ModPatch &p,
                      ModResolution::Write &w) {
  auto take = [&](std::uint64_t offset, ModBytes bytes) {
    if (!std::equal(bytes.begin(), bytes.end(), p.expected.begin() + offset))
      w.fields.push_back({offset, std::move(bytes)});
  };
  for (const ModPatchField &f : p.fields) {
    const std::uint64_t off = static_cast<std::uint64_t>(f.offset);
    if (!f.replace.empty()) {
      take(off, f.replace);
      continue;
    }
    std::uint64_t n = 0;
    if (!encoded_number(effective_option_value(pkg, sel, p.feature, f.option), f.addend, f.encoding, n)) {
      err(pkg.id + "/" + p.feature + ": could not encode sparse field option " + f.option);
      w.fields.clear();
      return false;
    }
    // Two fields, so that the write does not own the instruction halves at bytes 2, 3, 6 and 7. If
    // only the lower half of the value differs, take drops the upper field and two bytes are
    // owned.
    if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
      take(off, {static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
      take(off + 4, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
    } else {
      ModBytes b(static_cast<std::size_t>(encoding_width(f.encoding)));
      put_encoded(b, 0, n, f.encoding);
      take(off, std::move(b));
    }
  }
  // well_formed refuses fields that are not ascending, and the package may list them in another
  // order.
  std::stable_sort(w.fields.begin(), w.fields.end(),
                   [](const auto &a, const auto &b) { return a.offset < b.offset; });
  return !w.fields.empty();
}

void Resolver::collect_patches(const ModPackage &pkg, const ModSelection &sel) {
  std::vector<const ModPatch *> picked;
  for (const ModPatch &p : pkg.patches) {
    if (!feature_counts(pkg, sel, p.feature) || !conditions_hold(pkg, sel, p.feature, p.conditions)) continue;
    // A value that is no canonical integer makes the test fail, so the patch is skipped without an
    // error.
    if (p.has_when_integer) {
      std::int64_t v = 0;
      if (!parse_canonical_int64(effective_option_value(pkg, sel, p.feature, p.when_integer_option), v)) continue;
      if (!integer_predicate_holds(v, p.when_integer_op, p.when_integer_value)) continue;
    }
    picked.push_back(&p);
  }
  for (const ModPatch *p : sorted_by_order(picked)) {
    ModResolution::Write w;
    w.target = p->target;
    w.offset = static_cast<std::uint64_t>(p->offset);
    w.expected = p->expected;
    w.package = pkg.id;
    w.feature = p->feature;
    bool keep = true;
    if (!p->option.empty())
      keep = replace_from(pkg, sel, *p, w);
    else if (!p->fields.empty())
      keep = sparse(pkg, sel, *p, w);
    else
      w.replace = p->replace;
    if (keep) plan_.writes.push_back(std::move(w));
  }
}

void Resolver::collect_overlays(const ModPackage &pkg, const ModSelection &sel) {
  std::vector<const ModOverlay *> picked;
  for (const ModOverlay &o : pkg.overlays) {
    if (!feature_counts(pkg, sel, o.feature) || !conditions_hold(pkg, sel, o.feature, o.conditions)) continue;
    // The other package counts as off when it is not active, so an overlay with
    // when_feature_enabled false also applies when that package is absent.
    if (o.has_when_feature) {
      bool on = false;
      auto other = active_.find(o.when_feature_package);
      if (other != active_.end())
        if (const ModFeature *f = find_feature(*other->second, o.when_feature_id))
          on = is_feature_enabled(*other->second, selection_of(m_.selections, other->first), *f);
      if (on != o.when_feature_enabled) continue;
    }
    picked.push_back(&o);
  }
  for (const ModOverlay *o : sorted_by_order(picked)) {
    const std::string who = pkg.id + "/" + o->feature + ": ";
    ModResolution::Overlay ov;
    std::string message;
    if (!read_file(o->file, ov.payload, &message)) {
      err(who + message);
      continue;
    }
    // The file is read again at each resolve, so the bytes have to match the recorded size and
    // hash before they enter the plan.
    if (static_cast<std::int64_t>(ov.payload.size()) != o->size || fingerprint_bytes(ov.payload) != o->sha256) {
      err(who + "overlay payload changed after installation");
      continue;
    }
    // Every payload stays in memory for the session, so the plan as a whole is bounded too.
    payload_total_ += ov.payload.size();
    // A refused payload stays in the total. With the limit of 256 MiB, payloads of 150 and 120 MiB
    // make 270, so the second is refused, and so is every later one.
    if (payload_total_ > kModPlanPayloadMaxBytes) {
      err(who + "overlay payloads of the active mods exceed the size limit");
      continue;
    }
    ov.target = o->target;
    ov.offset = static_cast<std::uint64_t>(o->offset);
    ov.sha256 = o->sha256;
    ov.expected_sha256 = o->expected_sha256;
    ov.package = pkg.id;
    ov.feature = o->feature;
    plan_.overlays.push_back(std::move(ov));
  }
}

void Resolver::collect_plugins(const ModPackage &pkg, const ModSelection &sel) {
  std::vector<const ModPlugin *> picked;
  for (const ModPlugin &p : pkg.plugins)
    if (feature_counts(pkg, sel, p.feature) && conditions_hold(pkg, sel, p.feature, p.conditions))
      picked.push_back(&p);
  for (const ModPlugin *p : sorted_by_order(picked)) {
    if (mod_plugin_registered(p->id))
      plan_.plugins.push_back({p->id, pkg.id, p->feature});
    else
      err(pkg.id + "/" + p->feature + ": trusted plugin is unavailable: " + p->id);
  }
}

// For a legacy feature no stored path is looked up, so path stays empty and the required flag
// alone decides between silence and an error. An optional resource without a path is left out.
void Resolver::collect_resources(const ModPackage &pkg, const ModSelection &sel) {
  for (const ModResource &r : pkg.resources) {
    const ModFeature *f = find_feature(pkg, r.feature);
    if (!f || !is_feature_enabled(pkg, sel, *f)) continue;
    std::string path;
    if (!f->legacy) {
      auto fe = sel.features.find(f->id);
      if (fe != sel.features.end()) {
        auto p = fe->second.resources.find(r.id);
        if (p != fe->second.resources.end()) path = p->second;
      }
    }
    if (!path.empty())
      plan_.resources.push_back({pkg.id, f->id, r.id, path});
    else if (r.required)
      err(pkg.id + "/" + f->id + ": required resource not selected: " + r.id);
  }
}

// Packages come in dependency order, so the records of a dependency precede those of the package
// that needs it. In a clash between the two, finish_plan therefore keeps the dependency's record
// and reports the dependent package against it.
void Resolver::collect() {
  for (const ModPackage *pkg : plan_.packages) {
    const ModSelection &sel = selection_of(m_.selections, pkg->id);
    if (pkg->resolver == "declarative") {
      collect_derived_discs(*pkg, sel);
      collect_patches(*pkg, sel);
    } else {
      // A built-in resolver adds its writes and errors straight to the plan. The general failure
      // message is added only while the plan holds no other error.
      const ModBuiltinResolverFn *fn = mod_builtin_resolver_find(pkg->resolver.substr(8));
      const ModBuiltinResolverContext ctx{&active_, &m_.selections};
      if (fn && !(*fn)(*pkg, sel, ctx, plan_.writes, plan_.errors) && plan_.errors.empty())
        err(pkg->id + ": built-in resolver failed");
    }
    collect_overlays(*pkg, sel);
    collect_plugins(*pkg, sel);
    collect_resources(*pkg, sel);
  }
}

}  // namespace

// The returned packages point into this manager's package tree, so the plan must not be used after
// that tree is changed or destroyed.
ModResolution ModPackageManager::resolve(const std::string &game_id, const std::string &exe_sha256,
                                         const std::string &disc_sha256) const {
  ModResolution plan;
  Resolver r(*this, plan);
  r.activate(game_id, exe_sha256, disc_sha256);
  r.check_packages();
  r.order();
  // order has already filled the package list, possibly through a cycle, so it is cleared before
  // leaving; ok is still false from its default.
  if (!plan.errors.empty()) {
    plan.packages.clear();
    return plan;
  }
  r.collect();
  finish_plan(*this, plan, disc_sha256);
  return plan;
}

}  // namespace VantrelV4
