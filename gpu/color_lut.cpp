/*
 * Turns a choice of screen kind, strength and gamut into a table that gives three output bytes for
 * a 15-bit colour. Creation first asks for a screen model; without one it fills the table by
 * widening the 5-bit channels and sets the flag in the last byte. With one, it decodes to linear
 * light, converts through XYZ to the target gamut, adds the black lift and encodes for sRGB. The
 * opaque handle is the byte buffer itself, so the readers cast it back and rely on the same
 * layout. The caller owns the table and must release it with the destroy function.
 */
#include "gpu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// 2 to the 15th, one entry for each value of the three packed 5-bit channels.
constexpr size_t kEntries = 32768;
constexpr size_t kLutBytes = kEntries * 3 + 1;

struct Primaries {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

constexpr Primaries kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
constexpr Primaries kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

struct ScreenModel {
  Primaries primaries;
  double gamma;
  double gain;
  double lift;
};

using Mat3 = double[3][3];

// Divides the adjugate by the determinant. The matrix must be invertible, and out must not be m,
// because m is still read after the first results are stored.
void mat_inverse(const Mat3 m, Mat3 out) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  out[0][0] = c00 / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = c01 / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = c02 / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// out must be a separate matrix from a and b, since their elements are read again after out is
// partly written.
void mat_mul(const Mat3 a, const Mat3 b, Mat3 out) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// Columns are the primaries' XYZ, scaled so that RGB (1, 1, 1) lands on the white point.
void rgb_to_xyz(const Primaries &p, Mat3 out) {
  const double xs[3] = {p.rx, p.gx, p.bx}, ys[3] = {p.ry, p.gy, p.by};
  Mat3 m;
  for (int c = 0; c < 3; c++) {
    // Chromaticity to XYZ at Y = 1: X = x / y and Z = (1 - x - y) / y.
    m[0][c] = xs[c] / ys[c];
    m[1][c] = 1.0;
    m[2][c] = (1.0 - xs[c] - ys[c]) / ys[c];
  }
  const double w[3] = {p.wx / p.wy, 1.0, (1.0 - p.wx - p.wy) / p.wy};
  Mat3 inv;
  mat_inverse(m, inv);
  double s[3];
  // Solves m * s = w, giving the amount of each primary that together makes the white.
  for (int i = 0; i < 3; i++) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) out[r][c] = m[r][c] * s[c];
}

// Bradford chromatic adaptation between two white points.
void bradford(const Primaries &from, const Primaries &to, Mat3 out) {
  static const Mat3 kB = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  Mat3 binv;
  mat_inverse(kB, binv);
  const double ws[3] = {from.wx / from.wy, 1.0, (1.0 - from.wx - from.wy) / from.wy};
  const double wd[3] = {to.wx / to.wy, 1.0, (1.0 - to.wx - to.wy) / to.wy};
  double cs[3], cd[3];
  for (int i = 0; i < 3; i++) {
    cs[i] = kB[i][0] * ws[0] + kB[i][1] * ws[1] + kB[i][2] * ws[2];
    cd[i] = kB[i][0] * wd[0] + kB[i][1] * wd[1] + kB[i][2] * wd[2];
  }
  // Scales each cone response by destination over source; equal whites give factors of 1.
  Mat3 d = {{cd[0] / cs[0], 0, 0}, {0, cd[1] / cs[1], 0}, {0, 0, cd[2] / cs[2]}};
  Mat3 t;
  // The product applies right to left: into cone space, scale, then back to XYZ.
  mat_mul(d, kB, t);
  mat_mul(binv, t, out);
}

double srgb_encode(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; }

u8 to_byte(double x) {
  if (x < 0.0) return 0;
  if (x > 1.0) return 255;
  // Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
  return static_cast<u8>(static_cast<int>(x * 255.0 + 0.5));
}

// Strength 0 gives 2.4, 0.5 gives 2.6, and anything above 1 stays at 2.8. Callers replace negative
// strengths first.
double model_gamma(double strength) {
  if (strength > 1.0) return 2.8;
  return 2.4 + 0.4 * strength;
}

// Leaves *m unwritten when it returns false. A negative strength means gamma 2.4 for kind 1 and
// 2.5 for kind 2; kind 3 has a fixed gamma and ignores strength.
bool screen_model(const color_lut_config &cfg, ScreenModel *m) {
  constexpr Primaries kCrtPrimaries = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329};
  switch (cfg.kind) {
    case 1:
      *m = {kCrtPrimaries, model_gamma(cfg.strength < 0 ? 0.0 : cfg.strength), 0.92, 0.004};
      return true;
    case 2:
      *m = {kCrtPrimaries, model_gamma(cfg.strength < 0 ? 0.25 : cfg.strength), 0.90, 0.012};
      return true;
    case 3:
      *m = {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}, 2.35, 0.95, 0.002};
      return true;
    default:
      return false;
  }
}

}  // namespace

// The position in kNames is the kind number, so the order must match the cases in screen_model. On
// failure *kind keeps its old value.
bool screen_kind_from_name(const char *name, i32 *kind) {
  if (!name || !kind) return false;
  static const char *const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  for (i32 i = 0; i < 4; i++)
    if (std::strcmp(name, kNames[i]) == 0) {
      *kind = i;
      return true;
    }
  return false;
}

color_lut *color_lut_create(const color_lut_config *config) {
  u8 *t = static_cast<u8 *>(std::malloc(kLutBytes));
  if (!t) return nullptr;
  ScreenModel m;
  // Kinds without a model (raw, and values no caller passes) get the plain bit replication.
  if (!config || !screen_model(*config, &m)) {
    for (size_t c = 0; c < kEntries; c++) {
      const u32 ch[3] = {static_cast<u32>(c & 31), static_cast<u32>((c >> 5) & 31),
                         static_cast<u32>((c >> 10) & 31)};
      // Repeating the top bits at the bottom reaches the full range: 31 becomes 255 and 16 becomes
      // 132.
      for (int k = 0; k < 3; k++) t[c * 3 + k] = static_cast<u8>((ch[k] << 3) | (ch[k] >> 2));
    }
    t[kEntries * 3] = 1;
    return reinterpret_cast<color_lut *>(t);
  }
  const Primaries &target = config->gamut == 1 ? kDisplayP3 : kSrgb;
  Mat3 s, tm, tinv, conv;
  rgb_to_xyz(m.primaries, s);
  rgb_to_xyz(target, tm);
  mat_inverse(tm, tinv);
  if (m.primaries.wx != target.wx || m.primaries.wy != target.wy) {
    Mat3 a, as;
    bradford(m.primaries, target, a);
    mat_mul(a, s, as);
    mat_mul(tinv, as, conv);
  } else {
    // Read right to left: screen RGB to XYZ, then XYZ to target RGB.
    mat_mul(tinv, s, conv);
  }
  for (size_t c = 0; c < kEntries; c++) {
    double rgb[3] = {static_cast<double>(c & 31) / 31.0, static_cast<double>((c >> 5) & 31) / 31.0,
                     static_cast<double>(c >> 10) / 31.0};
    for (double &v : rgb) {
      v = std::pow(v, m.gamma) * m.gain;
      if (v > 1.0) v = 1.0;
    }
    for (int k = 0; k < 3; k++) {
      double x = conv[k][0] * rgb[0] + conv[k][1] * rgb[1] + conv[k][2] * rgb[2];
      // Colours outside the target gamut leave the 0 to 1 range here and are clipped per channel.
      x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
      // Raises black but keeps 1 at 1. With a lift of 0.004, black encodes to byte 13.
      x = x * (1.0 - m.lift) + m.lift;
      t[c * 3 + k] = to_byte(srgb_encode(x));
    }
  }
  t[kEntries * 3] = 0;
  return reinterpret_cast<color_lut *>(t);
}

void color_lut_destroy(color_lut *lut) { std::free(lut); }

int color_lut_is_passthrough(const color_lut *lut) {
  return lut ? reinterpret_cast<const u8 *>(lut)[kEntries * 3] : 0;
}

void color_lut_map555(const color_lut *lut, u16 colour, u8 *r, u8 *g, u8 *b) {
  // The mask drops bit 15, so 0x8000 reads the same entry as 0 and the index stays inside the
  // table. lut must not be null.
  const u8 *e = reinterpret_cast<const u8 *>(lut) + static_cast<size_t>(colour & 0x7FFF) * 3;
  *r = e[0];
  *g = e[1];
  *b = e[2];
}
