// A small motion-decoder encoder for tests and benchmarks: turns an RGB picture into the command
// stream the decoder takes (quantisation tables, the inverse-DCT matrix, one decode command with
// run-length coded macroblocks, column by column as movies store them). Header-only.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace mdec_encoder {

struct Rgb {
  std::uint8_t r, g, b;
};

struct Picture {
  int width = 0, height = 0;  // multiples of 16
  std::vector<Rgb> px;
  Rgb at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

// A smooth picture with some edges: gradients, a disc and a bar.
inline Picture test_picture(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.px.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double dx = x - width * 0.6, dy = y - height * 0.4;
      const bool disc = dx * dx + dy * dy < (height * 0.25) * (height * 0.25);
      Rgb c{static_cast<std::uint8_t>(40 + 180 * x / width), static_cast<std::uint8_t>(30 + 200 * y / height),
            static_cast<std::uint8_t>(200 - 150 * x / width)};
      if (disc) c = Rgb{230, 200, 60};
      if (x >= width / 8 && x < width / 8 + 8) c = Rgb{20, 20, 120};
      p.px[static_cast<size_t>(y) * width + x] = c;
    }
  return p;
}

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr int kQuantDc = 4;
constexpr int kQuantAc = 2;
constexpr int kScale = 8;  // AC step = quant x scale / 8 coefficient units

// The usual matrix: row u, column x = 2^15 c(u) cos((2x + 1) u pi / 16), c(0) = 1/sqrt(2).
inline std::vector<std::uint16_t> idct_matrix() {
  std::vector<std::uint16_t> m(64);
  const double pi = std::acos(-1.0);
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) {
      const double c = u == 0 ? std::sqrt(0.5) : 1.0;
      const double v = std::round(32768.0 * c * std::cos((2 * x + 1) * u * pi / 16.0));
      m[u * 8 + x] = static_cast<std::uint16_t>(static_cast<int>(v > 32767 ? 32767 : v));
    }
  return m;
}

inline void fdct(const double in[64], double out[64]) {
  const double pi = std::acos(-1.0);
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          s += in[y * 8 + x] * std::cos((2 * y + 1) * u * pi / 16.0) * std::cos((2 * x + 1) * v * pi / 16.0);
      const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
      out[u * 8 + v] = 0.25 * cu * cv * s;
    }
}

inline std::uint16_t pack10(int scale_or_run, int v) {
  if (v > 511) v = 511;
  if (v < -512) v = -512;
  return static_cast<std::uint16_t>((scale_or_run << 10) | (v & 0x3FF));
}

// One block of centred samples (-128..127) as run-length coded halfwords ending in 0xFE00.
inline void encode_block(const double samples[64], std::vector<std::uint16_t> *out) {
  double f[64];
  fdct(samples, f);
  out->push_back(pack10(kScale, static_cast<int>(std::lround(f[0] / kQuantDc))));
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    // The decoder's AC coefficient is about v x quant x scale / 8.
    const int v = static_cast<int>(std::lround(f[kZigzag[k]] * 8.0 / (kQuantAc * kScale)));
    if (v == 0) {
      ++run;
      continue;
    }
    out->push_back(pack10(run, v));
    run = 0;
  }
  out->push_back(0xFE00);
}

inline double luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b - 128.0; }

// Macroblocks column by column (top to bottom, then left to right): Cr, Cb, Y1..Y4.
inline std::vector<std::uint16_t> encode_macroblocks(const Picture &p) {
  std::vector<std::uint16_t> out;
  for (int mx = 0; mx < p.width; mx += 16)
    for (int my = 0; my < p.height; my += 16) {
      double cr[64], cb[64];
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          double sr = 0, sb = 0;
          for (int d = 0; d < 4; ++d) {
            const Rgb c = p.at(mx + 2 * x + (d & 1), my + 2 * y + (d >> 1));
            const double yy = luma(c) + 128.0;
            sr += (c.r - yy) / 1.402;
            sb += (c.b - yy) / 1.772;
          }
          cr[y * 8 + x] = sr / 4;
          cb[y * 8 + x] = sb / 4;
        }
      encode_block(cr, &out);
      encode_block(cb, &out);
      for (int q = 0; q < 4; ++q) {
        double ys[64];
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) ys[y * 8 + x] = luma(p.at(mx + (q & 1) * 8 + x, my + (q >> 1) * 8 + y));
        encode_block(ys, &out);
      }
    }
  if (out.size() & 1) out.push_back(0xFE00);
  return out;
}

constexpr std::uint32_t kDepth24 = 2, kDepth15 = 3;

// The whole stream as words: quantisation tables, matrix, then one decode command.
inline std::vector<std::uint32_t> command_stream(const Picture &p, std::uint32_t depth, bool bit15 = false) {
  std::vector<std::uint32_t> w;
  w.push_back(0x40000001u);  // both quantisation tables follow
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 64; i += 4) {
      std::uint32_t word = 0;
      for (int b = 0; b < 4; ++b) word |= static_cast<std::uint32_t>(i + b == 0 ? kQuantDc : kQuantAc) << (8 * b);
      w.push_back(word);
    }
  w.push_back(0x60000000u);  // the matrix follows
  const std::vector<std::uint16_t> m = idct_matrix();
  for (int i = 0; i < 64; i += 2) w.push_back(m[i] | (static_cast<std::uint32_t>(m[i + 1]) << 16));
  const std::vector<std::uint16_t> mb = encode_macroblocks(p);
  w.push_back(0x20000000u | (depth << 27) | (bit15 ? 1u << 25 : 0u) | static_cast<std::uint32_t>(mb.size() / 2));
  for (size_t i = 0; i < mb.size(); i += 2) w.push_back(mb[i] | (static_cast<std::uint32_t>(mb[i + 1]) << 16));
  return w;
}

// Peak signal-to-noise ratio over the three channels, in dB.
inline double psnr(const Picture &a, const Picture &b) {
  double se = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    const double dr = a.px[i].r - b.px[i].r, dg = a.px[i].g - b.px[i].g, db = a.px[i].b - b.px[i].b;
    se += dr * dr + dg * dg + db * db;
  }
  const double mse = se / (3.0 * static_cast<double>(a.px.size()));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace mdec_encoder
