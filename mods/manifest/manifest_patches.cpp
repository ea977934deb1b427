/*
 * Turns the manifest's patch entries into ModPatch records, refusing those that could not be
 * applied as written. read_patch reads target, offset and expected bytes first, because the three
 * ways of giving new bytes (replace, replace_from, fields) are measured against them. It then
 * checks the place in the executable or on the disc, and last the conditions. Values taken from an
 * option are proved here over the option's whole range, not just for its default. Features and
 * options must already be in pkg, and a manifest_fail is expected not to return.
 */
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "mods/manifest/manifest_read_util.h"
#include "mods/manifest/mod_values.h"

namespace VantrelV4 {
namespace {

// check_range picks one of these two sizes by target: disc_raw offsets count whole raw sectors,
// disc_user offsets count the user data alone.
constexpr std::int64_t kRawSectorSize = 2352;
constexpr std::int64_t kUserSectorSize = 2048;
// Serves both as the highest guest address and as the highest sector number.
constexpr std::int64_t kMaxU32 = 0xffffffffll;

// The manifest words for the encodings, shared by replace_from and the sparse fields; a word that
// is not listed is refused by both.
const std::pair<const char *, ModValueEncoding> kEncodings[] = {
    {"u8", ModValueEncoding::u8},
    {"u16le", ModValueEncoding::u16le},
    {"u32le", ModValueEncoding::u32le},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
};

const std::pair<const char *, ModIntegerPredicateOp> kPredicateOps[] = {
    {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne},
    {"lt", ModIntegerPredicateOp::lt}, {"le", ModIntegerPredicateOp::le},
    {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
};

// Every key of a closed table must be one of the allowed ones.
void check_closed_keys(const toml::table &table, std::initializer_list<const char *> allowed,
                       const std::string &message) {
  for (const auto &kv : table) {
    bool known = false;
    for (const char *a : allowed) known = known || kv.first == a;
    if (!known) manifest_fail(message + kv.first);
  }
}

// Every value (min..max) + addend must be representable in the encoding; a sum outside the
// signed 64-bit range does not fit either.
bool range_fits(const ModOption &o, std::int64_t addend, ModValueEncoding e) {
  // The builtin returns true on overflow, so a sum that overflows at either end is refused.
  // Testing the two ends covers the values between them: with u8, a range of 0 to 200 and an
  // addend of 100 reach 300, which is over 255.
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  if (__builtin_add_overflow(o.min, addend, &lo) || __builtin_add_overflow(o.max, addend, &hi))
    return false;
  return lo >= 0 && hi <= encoding_max(e);
}

// Starts from the highest byte and shifts down to the lowest: the bytes 01 00 02 3C give
// 0x3C020001. It checks no bounds, so the four bytes from at must lie within b.
std::uint32_t le32(const ModBytes &b, std::int64_t at) {
  std::uint32_t w = 0;
  for (int i = 3; i >= 0; --i) w = w << 8 | b[static_cast<std::size_t>(at + i)];
  return w;
}

// A LUI into a non-zero register followed by an ORI of that register into itself: the only
// pair whose two immediates together form one 32-bit constant.
bool linked_lui_ori(const ModBytes &expected, std::int64_t at) {
  if (at < 0 || at + 8 > static_cast<std::int64_t>(expected.size())) return false;
  const std::uint32_t lui = le32(expected, at);
  const std::uint32_t ori = le32(expected, at + 4);
  // Bits 16 to 20 hold the target register. For 0x3C020001 followed by 0x34420002 it is 2: the
  // first word has opcode 0x0F, the second has opcode 0x0D with register 2 as both source and
  // target, so the pair is linked. Register 0 is refused because on MIPS it always reads as zero
  // and could not carry the upper half.
  const std::uint32_t rt = lui >> 16 & 31;
  return (lui >> 26) == 0x0f && (lui >> 21 & 31) == 0 && rt != 0 && (ori >> 26) == 0x0d &&
         (ori >> 21 & 31) == rt && (ori >> 16 & 31) == rt;
}

// A half-open byte range, counted from the start of the patch's expected bytes.
struct Span {
  std::int64_t begin;
  std::int64_t end;
};

// Gives the bytes a field really writes, for the overlap test. A non-empty replace marks a literal
// field, since read_field refuses an empty one.
std::vector<Span> owned_spans(const ModPatchField &f) {
  if (!f.replace.empty())
    return {{f.offset, f.offset + static_cast<std::int64_t>(f.replace.size())}};
  // In little-endian code the immediate is the low half of each instruction word, so a pair at
  // offset 0 owns bytes 0 to 1 and 4 to 5. The opcode and register bytes between them stay free
  // for another field.
  if (f.encoding == ModValueEncoding::mips_lui_ori_u32)
    return {{f.offset, f.offset + 2}, {f.offset + 4, f.offset + 6}};
  return {{f.offset, f.offset + encoding_width(f.encoding)}};
}

// Needs p.feature, p.target, p.offset and p.expected to be set already; the checks below read all
// four.
void read_replace_from(const toml::value &entry, const ModPackage &pkg, ModPatch &p) {
  if (pkg.format_version < 2) manifest_fail("replace_from requires format_version 2");
  const toml::value &rf = entry.at("replace_from");
  check_closed_keys(toml::get<toml::table>(rf),
                    {"option", "encoding", "offset", "addend", "omit_when_default"},
                    "replace_from has unknown field: ");
  p.option = manifest_required<std::string>(rf, "option");
  const std::string encoding = manifest_required<std::string>(rf, "encoding");
  p.value_offset = manifest_lenient_int(rf, "offset", 0);
  if (p.value_offset < 0) manifest_fail("replace_from offset must not be negative");
  p.addend = manifest_lenient_int(rf, "addend", 0);
  p.omit_when_default = manifest_lenient_bool(rf, "omit_when_default", false);

  bool known = false;
  for (const auto &[word, value] : kEncodings)
    if (encoding == word) p.encoding = value, known = true;
  if (!known) manifest_fail("replace_from encoding is unsupported");
  const bool mips = p.encoding == ModValueEncoding::mips_lui_ori_u32;
  // replace_from itself came with version 2, so these two additions are tested separately, once
  // the encoding is known.
  if (pkg.format_version < 3 && (mips || p.omit_when_default))
    manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
  const ModOption *o = manifest_integer_option(pkg, p.feature, p.option);
  if (!o) manifest_fail("replace_from must reference a same-feature integer option");
  const auto guard = static_cast<std::int64_t>(p.expected.size());
  // The first test keeps the subtraction from going negative. With 4 expected bytes and offset 3,
  // a two-byte encoding needs 2 but has 1 left and is refused.
  if (p.value_offset > guard || encoding_width(p.encoding) > guard - p.value_offset)
    manifest_fail("replace_from value exceeds expected byte range");
  if (!range_fits(*o, p.addend, p.encoding))
    manifest_fail("replace_from option range/addend does not fit encoding");
  if (mips) {
    // The guard must be exactly the two instructions, so value_offset has to be 0 and the register
    // check can start at byte 0. A pair inside a longer guard is written as a sparse field
    // instead.
    if (p.target != ModPatchTarget::main_exe || guard != 8 || p.addend != 0 || p.offset % 4 != 0 ||
        p.value_offset != 0)
      manifest_fail(
          "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair "
          "at offset zero without an addend");
    if (!linked_lui_ori(p.expected, 0))
      manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
  }
}

// Reads one sparse field, either literal bytes or an encoded option value. Its offset counts from
// the start of the patch, not from the start of the disc or the address space.
ModPatchField read_field(const toml::value &v, const ModPatch &p, const ModPackage &pkg) {
  check_closed_keys(toml::get<toml::table>(v), {"offset", "replace", "option", "encoding", "addend"},
                    "sparse patch field has unknown field: ");
  ModPatchField f;
  f.offset = manifest_lenient_int(v, "offset", 0);
  if (f.offset < 0) manifest_fail("sparse patch field offset must not be negative");
  const bool literal = v.contains("replace");
  const bool dynamic = v.contains("option") || v.contains("encoding") || v.contains("addend");
  // Equal flags mean both forms or neither, and both cases are refused. A lone addend counts as
  // the option form, so replace together with addend fails here too.
  if (literal == dynamic)
    manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");
  const auto guard = static_cast<std::int64_t>(p.expected.size());
  std::int64_t width = 0;
  if (dynamic) {
    // A field with just one of the three dynamic keys gets this far, so the two required ones are
    // asked for by name.
    if (!v.contains("option") || !v.contains("encoding"))
      manifest_fail("sparse dynamic field requires option and encoding");
    f.option = manifest_required<std::string>(v, "option");
    const std::string encoding = manifest_required<std::string>(v, "encoding");
    bool known = false;
    for (const auto &[word, value] : kEncodings)
      if (encoding == word) f.encoding = value, known = true;
    if (!known) manifest_fail("sparse dynamic field encoding is unsupported");
    f.addend = manifest_lenient_int(v, "addend", 0);
    const ModOption *o = manifest_integer_option(pkg, p.feature, f.option);
    if (!o) manifest_fail("sparse dynamic field must reference a same-feature integer option");
    if (!range_fits(*o, f.addend, f.encoding))
      manifest_fail("sparse dynamic field option range/addend does not fit encoding");
    // Alignment is judged on the final address, not on either offset alone: a patch at 0x80010002
    // with a field at offset 2 lands on 0x80010004 and passes. Here the guard may be longer than
    // the pair, so the register check starts at the field's own offset.
    if (f.encoding == ModValueEncoding::mips_lui_ori_u32 &&
        (p.target != ModPatchTarget::main_exe || f.addend != 0 || (p.offset + f.offset) % 4 != 0 ||
         !linked_lui_ori(p.expected, f.offset)))
      manifest_fail(
          "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
          "addend");
    width = encoding_width(f.encoding);
  } else {
    const std::string text = manifest_required<std::string>(v, "replace");
    if (!parse_hex_bytes(text, f.replace) || f.replace.empty())
      manifest_fail("sparse patch literal field must be non-empty hex");
    width = static_cast<std::int64_t>(f.replace.size());
  }
  // Both forms end in this test with their width set, so a field cannot reach beyond the bytes
  // that the patch expects to find.
  if (f.offset > guard || width > guard - f.offset)
    manifest_fail("sparse patch field exceeds expected guard");
  return f;
}

// Each new field is compared with those already accepted, which covers each pair once. The fields
// keep their manifest order.
void read_fields(const toml::value &entry, const ModPackage &pkg, ModPatch &p) {
  if (pkg.format_version < 4) manifest_fail("sparse patch fields require format_version 4");
  const toml::array fields = toml::find<toml::array>(entry, "fields");
  if (fields.empty()) manifest_fail("sparse patch fields must not be empty");
  for (const toml::value &v : fields) {
    ModPatchField f = read_field(v, p, pkg);
    for (const ModPatchField &earlier : p.fields)
      for (const Span &a : owned_spans(f))
        for (const Span &b : owned_spans(earlier))
          if (a.begin < b.end && b.begin < a.end) manifest_fail("sparse patch fields overlap");
    p.fields.push_back(std::move(f));
  }
}

// Needs the target, the offset and the expected bytes. The length of expected stands for the whole
// patch, since replacements are held to that length or within it.
void check_range(const ModPatch &p) {
  const auto len = static_cast<std::int64_t>(p.expected.size());
  if (p.target == ModPatchTarget::main_exe) {
    // The first test bounds offset before it is added to. The end may lie one past the last
    // address: four bytes at 0xFFFFFFFC end at 0x100000000 and pass, five do not.
    if (p.offset > kMaxU32 || p.offset + len > kMaxU32 + 1)
      manifest_fail("main_exe patch exceeds 32-bit guest address space");
    return;
  }
  const std::int64_t sector = p.target == ModPatchTarget::disc_raw ? kRawSectorSize
                                                                   : kUserSectorSize;
  // Adds the length to the position within the sector. On disc_raw, two bytes at offset 2350 end
  // exactly at 2352 and pass, three would run into the next sector and are refused.
  if (p.offset % sector + len > sector) manifest_fail("disc patch may not cross a sector boundary");
  // The quotient is the sector number, which has to fit in 32 bits.
  if (p.offset / sector > kMaxU32) manifest_fail("disc patch LBA exceeds runtime index range");
}

// Reads a comparison between an integer option of the patch's feature and a fixed number. It is
// stored beside p.conditions and does not replace them.
void read_when_integer(const toml::value &entry, const ModPackage &pkg, ModPatch &p) {
  if (pkg.format_version < 4) manifest_fail("when_integer requires format_version 4");
  const toml::value &wi = entry.at("when_integer");
  check_closed_keys(toml::get<toml::table>(wi), {"option", "op", "value"},
                    "when_integer has unknown field: ");
  p.when_integer_option = manifest_required<std::string>(wi, "option");
  const std::string op = manifest_required<std::string>(wi, "op");
  bool known = false;
  for (const auto &[word, value] : kPredicateOps)
    if (op == word) p.when_integer_op = value, known = true;
  if (!known) manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
  p.when_integer_value = manifest_required<std::int64_t>(wi, "value");
  const ModOption *o = manifest_integer_option(pkg, p.feature, p.when_integer_option);
  if (!o) manifest_fail("when_integer must reference a same-feature integer option");
  // The bounds apply to all six operators, so a comparison with a number beyond the option's range
  // is refused.
  if (p.when_integer_value < o->min || p.when_integer_value > o->max)
    manifest_fail("when_integer value is outside option bounds");
  const bool equality = p.when_integer_op == ModIntegerPredicateOp::eq ||
                        p.when_integer_op == ModIntegerPredicateOp::ne;
  // eq and ne need a number the option can really take. The ordering operators need just a
  // threshold within the bounds, which still divides the range when it is not itself selectable.
  if (equality && !valid_option_value(*o, std::to_string(p.when_integer_value)))
    manifest_fail("when_integer equality value is not selectable");
  p.has_when_integer = true;
}

// The order of steps matters: the feature is needed for option lookups, the target and offset for
// the alignment tests, the expected bytes for the size tests.
ModPatch read_patch(const toml::value &entry, const ModPackage &pkg, bool feature_style,
                    std::int64_t position) {
  ModPatch p;
  // Without feature tables the patch belongs to "legacy", which must then exist in pkg as a
  // feature, because the next line looks it up like any other.
  p.feature = feature_style ? manifest_required<std::string>(entry, "feature") : "legacy";
  if (!find_feature(pkg, p.feature)) manifest_fail("patch references unknown feature");

  const std::string target = manifest_required<std::string>(entry, "target");
  if (target == "main_exe") {
    p.target = ModPatchTarget::main_exe;
    // p.offset holds a guest address for main_exe and a disc offset otherwise, so it can only be
    // understood together with p.target.
    p.offset = manifest_required<std::int64_t>(entry, "address");
    if (p.offset < 0) manifest_fail("patch address is negative");
  } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
    // "disc" is accepted as another word for disc_raw.
    p.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
    p.offset = manifest_required<std::int64_t>(entry, "offset");
    if (p.offset < 0) manifest_fail("patch offset is negative");
  } else {
    manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
  }

  if (!parse_hex_bytes(manifest_required<std::string>(entry, "expected"), p.expected) ||
      p.expected.empty())
    manifest_fail("patch expected must be non-empty hex");

  // Counts the forms that are present, so an entry with none is refused just like one with two or
  // three.
  const int forms = int(entry.contains("replace")) + int(entry.contains("replace_from")) +
                    int(entry.contains("fields"));
  if (forms != 1) manifest_fail("patch requires exactly one of replace, replace_from, or fields");
  if (entry.contains("replace")) {
    // A literal patch overwrites in place, so both texts must decode to the same number of bytes.
    // As expected is not empty, replace cannot be empty either.
    if (!parse_hex_bytes(manifest_required<std::string>(entry, "replace"), p.replace) ||
        p.replace.size() != p.expected.size())
      manifest_fail("patch expected/replace must be equal-length non-empty hex");
  } else if (entry.contains("replace_from")) {
    read_replace_from(entry, pkg, p);
  } else {
    read_fields(entry, pkg, p);
  }

  check_range(p);
  // A patch without an order key takes its position in the manifest.
  p.order = manifest_lenient_int(entry, "order", position);
  read_conditions(entry, pkg, p.feature, p.conditions, "patch");
  if (!p.conditions.empty()) {
    // Repeats the first pair of the map, as the derived disc reader does; further conditions are
    // held in p.conditions alone.
    p.when_option = p.conditions.begin()->first;
    p.when_value = p.conditions.begin()->second;
  }
  if (entry.contains("when_integer")) read_when_integer(entry, pkg, p);
  return p;
}

}  // namespace

// The manifest style is decided once for the whole document. The counter also moves on past
// patches with an explicit order, so a default order is the patch's index among all patch entries,
// counted from 0.
void read_patches(const toml::value &doc, ModPackage &pkg) {
  const bool feature_style = doc.contains("feature");
  std::int64_t counter = 0;
  for (const toml::value &entry : manifest_entries(doc, "patch")) {
    pkg.patches.push_back(read_patch(entry, pkg, feature_style, counter));
    ++counter;
  }
}

}  // namespace VantrelV4
