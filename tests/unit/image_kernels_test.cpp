// The vector kernels of the resampler and of the quarter turns give the
// same bytes as the plain loops (the tests of the public operations only see
// the ones this machine picks).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "scanner/image/resample_kernels.h"
#include "scanner/image/rotate_kernels.h"

namespace scanner::resample {
namespace {

Taps random_taps(std::mt19937& rng, int in_w, int out_w, int taps) {
  Taps t;
  t.taps = taps;
  for (int x = 0; x < out_w; ++x) {
    // Windows up to the right edge, where the vector loads must stop.
    t.first.push_back(std::min(in_w - taps, static_cast<int>(static_cast<long>(x) * in_w / out_w)));
    for (int k = 0; k < taps; ++k)
      t.weights.push_back(static_cast<std::int16_t>(static_cast<int>(rng() % 24000) - 6000));
  }
  return t;
}

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(ResampleKernels, VectorAndPlainAgree) {
  std::mt19937 rng(7);
  for (int channels : {1, 3, 4}) {
    Kernels fast;
    if (!avx2_kernels(channels, fast)) GTEST_SKIP() << "no AVX2 on this processor";
    const Kernels plain = scalar_kernels(channels);
    for (int in_w : {37, 64, 301}) {
      for (int out_w : {5, 64, 500}) {
        const int taps = std::min(in_w, 24 / fast.tap_multiple * fast.tap_multiple);
        const Taps t = random_taps(rng, in_w, out_w, taps);
        // Exactly as long as the row: reading past it would show under ASan.
        const std::vector<std::uint8_t> row = random_bytes(rng, static_cast<std::size_t>(in_w) * channels);
        std::vector<std::uint8_t> a(static_cast<std::size_t>(out_w) * channels), b(a.size());
        fast.horizontal(a.data(), row.data(), in_w, t, out_w);
        plain.horizontal(b.data(), row.data(), in_w, t, out_w);
        ASSERT_EQ(a, b) << channels << " channels, " << in_w << " -> " << out_w;
      }
    }
    for (int taps : {1, 2, 7, 34}) {
      for (std::size_t n : {std::size_t{31}, std::size_t{32}, std::size_t{1001}}) {
        std::vector<std::vector<std::uint8_t>> rows;
        std::vector<const std::uint8_t*> ptrs;
        std::vector<std::int16_t> w;
        for (int k = 0; k < taps; ++k) {
          rows.push_back(random_bytes(rng, n));
          w.push_back(static_cast<std::int16_t>(static_cast<int>(rng() % 30000) - 8000));
        }
        for (auto& r : rows) ptrs.push_back(r.data());
        std::vector<std::uint8_t> a(n), b(n);
        fast.vertical(a.data(), ptrs.data(), w.data(), taps, n);
        plain.vertical(b.data(), ptrs.data(), w.data(), taps, n);
        ASSERT_EQ(a, b) << taps << " taps over " << n << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace scanner::resample

namespace scanner::rotate {
namespace {

// Every pixel of a turned image against the rule: out(x', y') is
// in(y', h - 1 - x') clockwise and in(w - 1 - y', x') counter-clockwise.
// Sizes are odd and cross the kernels' 4-, 8- and 32-row blocks and
// 128-column tiles; the output is made in several bands, as the threads do.
TEST(RotateKernels, PlainAndVectorLoopsFollowThePixelRule) {
  std::mt19937 rng(11);
  for (PixelKind kind : {PixelKind::Gray8, PixelKind::RGB8, PixelKind::RGBA8}) {
    const int c = channels_of(kind);
    std::vector<std::pair<std::string, Kernels>> paths = {{"plain", plain_kernels(kind)}};
    Kernels vector;
    if (vector_kernels(kind, vector)) paths.emplace_back("vector", vector);
    for (auto [w, h] : {std::pair{1, 1}, {3, 5}, {7, 13}, {9, 33}, {45, 77}, {131, 67}}) {
      // Exactly as large as the image: a read past it shows under ASan.
      const std::size_t bytes = static_cast<std::size_t>(w) * h * c;
      PixelBuffer pixels(new std::uint8_t[bytes]);
      for (std::size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<std::uint8_t>(rng());
      const ImagePtr in = Image::wrap(w, h, kind, std::move(pixels));
      for (const auto& [path, kernels] : paths) {
        for (bool clockwise : {true, false}) {
          SCOPED_TRACE(path + (clockwise ? " clockwise " : " counter-clockwise ") + std::to_string(c) +
                       " channels " + std::to_string(w) + "x" + std::to_string(h));
          std::vector<std::uint8_t> out(bytes, 0xA5);
          const BandFn band = clockwise ? kernels.clockwise : kernels.counter_clockwise;
          const int split1 = w / 3, split2 = std::max(split1, w - 2);
          band(out.data(), *in, 0, split1);
          band(out.data(), *in, split1, split2);
          band(out.data(), *in, split2, w);
          int wrong = 0;
          for (int y = 0; y < w; ++y)
            for (int x = 0; x < h; ++x) {
              const int sx = clockwise ? y : w - 1 - y, sy = clockwise ? h - 1 - x : x;
              const std::uint8_t* got = out.data() + (static_cast<std::size_t>(y) * h + x) * c;
              if (std::memcmp(got, in->pixel(sx, sy), c) != 0 && wrong++ == 0)
                ADD_FAILURE() << "first wrong pixel at (" << x << ", " << y << ")";
            }
          EXPECT_EQ(wrong, 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace scanner::rotate
