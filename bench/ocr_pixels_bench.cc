// PixelsToPix on a 4000 x 3000 camera frame (RGBA 8888 at downscale 0 and 1,
// RGB 565 at both) against two references: memcpy of the same bytes (the
// bandwidth floor; also into a freshly allocated buffer, since every output
// image is new memory), and leptonica's whole-frame route, which builds the
// full-size image first (rows copied and byte-swapped into words, or the
// 565 words converted) and then subsamples it with pixScaleBySampling. And
// one request's engine image of a page of print (1024 x 320 RGBA) over the
// storage kept from request to request, against PixelsToPix into a new image
// each time; between requests the heap gives its free memory back to the
// system (malloc_trim, untimed), as the rest of a request's work leaves it.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ocr/scene/mobile/jni/pixels_to_pix.h"

namespace {

using ocr::scene::mobile::EngineImage;
using ocr::scene::mobile::kFormatRgb565;
using ocr::scene::mobile::kFormatRgba8888;
using ocr::scene::mobile::PixelsToEngineImage;
using ocr::scene::mobile::PixelsToPix;

constexpr int kWidth = 4000, kHeight = 3000;

const std::vector<uint8_t>& Frame(int bytes_per_pixel) {
  static std::vector<uint8_t>* frames[5] = {};
  if (frames[bytes_per_pixel] == nullptr) {
    auto* f = new std::vector<uint8_t>(size_t{kWidth} * kHeight * bytes_per_pixel);
    std::mt19937 rng(1);
    for (uint8_t& b : *f) b = static_cast<uint8_t>(rng());
    frames[bytes_per_pixel] = f;
  }
  return *frames[bytes_per_pixel];
}

int Format(int bytes_per_pixel) { return bytes_per_pixel == 4 ? kFormatRgba8888 : kFormatRgb565; }

void BM_PixelsToPix(benchmark::State& state) {
  const int bpp = static_cast<int>(state.range(0)), s = static_cast<int>(state.range(1));
  const std::vector<uint8_t>& frame = Frame(bpp);
  for (auto _ : state) {
    Pix* pix = PixelsToPix(frame.data(), frame.size(), Format(bpp), kWidth, kHeight, 0, s, 0, 0,
                           kWidth, kHeight);
    benchmark::DoNotOptimize(pix);
    pixDestroy(&pix);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_PixelsToPix)
    ->ArgNames({"bpp", "s"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(frame.size());
  for (auto _ : state) {
    std::memcpy(out.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_Memcpy)->ArgNames({"bpp"})->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond);

// memcpy into a buffer allocated afresh each time, as every conversion's
// output image is: the first touch of each new page is part of the cost.
void BM_MemcpyFreshBuffer(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto* out = static_cast<uint8_t*>(std::malloc(frame.size()));
    std::memcpy(out, frame.data(), frame.size());
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_MemcpyFreshBuffer)->ArgNames({"bpp"})->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond);

// The full-size image as leptonica builds it, then subsampled.
void BM_LeptonicaWholeFrame(benchmark::State& state) {
  const int bpp = static_cast<int>(state.range(0)), s = static_cast<int>(state.range(1));
  const std::vector<uint8_t>& frame = Frame(bpp);
  for (auto _ : state) {
    Pix* full;
    if (bpp == 4) {
      full = pixCreateNoInit(kWidth, kHeight, 32);
      l_uint32* data = pixGetData(full);
      const int wpl = pixGetWpl(full);
      for (int y = 0; y < kHeight; ++y) {
        std::memcpy(data + y * wpl, frame.data() + size_t{4} * kWidth * y, size_t{4} * kWidth);
      }
      pixEndianByteSwap(full);  // bytes R, G, B, A into words 0xRRGGBBAA
    } else {
      full = PixelsToPix(frame.data(), frame.size(), kFormatRgb565, kWidth, kHeight, 0, 0, 0, 0,
                         kWidth, kHeight);
    }
    Pix* out = s == 0 ? full : pixScaleBySampling(full, 0.5f, 0.5f);
    benchmark::DoNotOptimize(out);
    if (out != full) pixDestroy(&out);
    pixDestroy(&full);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_LeptonicaWholeFrame)
    ->ArgNames({"bpp", "s"})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

constexpr int kPageWidth = 1024, kPageHeight = 320;

void BM_PagePixelsToNewImage(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame(4);
  for (auto _ : state) {
    Pix* pix = PixelsToPix(frame.data(), frame.size(), kFormatRgba8888, kPageWidth, kPageHeight, 0,
                           0, 0, 0, kPageWidth, kPageHeight);
    benchmark::DoNotOptimize(pix);
    pixDestroy(&pix);
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PagePixelsToNewImage)->Unit(benchmark::kMicrosecond);

void BM_PagePixelsToKeptImage(benchmark::State& state) {
  const std::vector<uint8_t>& frame = Frame(4);
  for (auto _ : state) {
    EngineImage image = PixelsToEngineImage(frame.data(), frame.size(), kFormatRgba8888, kPageWidth,
                                            kPageHeight, 0, 0, 0, 0, kPageWidth, kPageHeight);
    benchmark::DoNotOptimize(image.get());
    image = EngineImage();
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PagePixelsToKeptImage)->Unit(benchmark::kMicrosecond);

}  // namespace
