/*
 * Answers small questions about a loaded package: how wide and how large an encoded value may be,
 * which record has a given id, and whether a text is a legal value for an option. The lookups scan
 * the package's vectors and return a pointer into them, or null.
 */
#include "mods/manifest/mod_package.h"

#include "mods/manifest/mod_values.h"

namespace VantrelV4 {

std::int64_t encoding_width(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    case ModValueEncoding::u32le: return 4;
    case ModValueEncoding::mips_lui_ori_u32: return 8;
  }
  return 1;
}

std::int64_t encoding_max(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8: return 0xff;
    case ModValueEncoding::u16le: return 0xffff;
    case ModValueEncoding::u32le:
    case ModValueEncoding::mips_lui_ori_u32: return 0xffffffffll;
  }
  // Reached only by a number that is not an enumerator, such as one cast from an integer.
  return 0;
}

const ModFeature *find_feature(const ModPackage &pkg, const std::string &feature_id) {
  for (const ModFeature &f : pkg.features)
    if (f.id == feature_id) return &f;
  return nullptr;
}

const ModOption *find_option(const ModPackage &pkg, const std::string &feature_id,
                             const std::string &option_id) {
  // Both ids must match, because an option id is unique only within its feature.
  for (const ModOption &o : pkg.options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}

bool valid_option_value(const ModOption &option, const std::string &value) {
  switch (option.type) {
    case ModOptionType::boolean: return value == "true" || value == "false";
    case ModOptionType::choice:
      for (const ModChoice &c : option.choices)
        if (c.value == value) return true;
      return false;
    case ModOptionType::integer: {
      std::int64_t v = 0;
      if (!parse_canonical_int64(value, v)) return false;
      // Testing step here also keeps the remainder below from dividing by zero. With min 1, max 10
      // and step 3, "7" passes since 6 % 3 is 0, while "8" leaves 1.
      if (v < option.min || v > option.max || option.step < 1) return false;
      // min <= v <= max, so the difference fits unsigned 64 bits even across the sign.
      const std::uint64_t diff =
          static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(option.min);
      return diff % static_cast<std::uint64_t>(option.step) == 0;
    }
  }
  return false;
}

}  // namespace VantrelV4
