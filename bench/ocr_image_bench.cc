// The OCR image operations on a 4032 x 3024 frame against leptonica's and
// OpenCV's counterparts: scaling methods 2-5 (grey, and RGBA where the
// method takes four components), the local thresholder (and on a line of
// print), the integral images, the gradients and colour to grey.
//
// The frames of both sides live in storage placed once, the same way for
// ours and the peer (FixedBytes): where the heap puts a 12-48 MB block
// otherwise depends on what ran before (glibc moves its mmap threshold as
// blocks are freed), and that alone moved a row by 1.7 times. The
// BM_PairedScale rows also scale into such storage, ours and OpenCV
// alternately, so they time the scaling and not the placement of a new
// image.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <tuple>
#include <utility>

#include "bench/paired_timing.h"
#include "bench/repeated_pairs.h"
#include "bench/text_line_pix.h"
#include "ocr/scene/internal/image_util_common.h"
#include "ocr/scene/internal/leptonica_util.h"
#include "ocr/scene/utils/image_scale.h"
#include "ocr/scene/utils/image_scale_pix.h"

namespace {

using ocr::scene::PixPtr;

constexpr int kWidth = 4032, kHeight = 3024;
constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` of storage on a 2 MiB boundary (as the app's frame images), every
// page written once so that no timed pass takes its first faults. Never
// freed: it serves the whole run.
void* FixedBytes(size_t bytes) {
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = aligned_alloc(kHugePage, rounded);
  if (p == nullptr) abort();
  std::memset(p, 0, rounded);
  return p;
}

// A leptonica image over FixedBytes.
Pix* FixedPix(int width, int height, int depth) {
  Pix* pix = pixCreateHeader(width, height, depth);
  pixSetData(pix, static_cast<l_uint32*>(
                      FixedBytes(size_t{4} * static_cast<size_t>(pixGetWpl(pix)) * height)));
  return pix;
}

// Smooth content with noise, as a photo of a page.
const Pix* Frame(int depth) {
  static Pix* grey = nullptr;
  static Pix* rgba = nullptr;
  if (grey == nullptr) {
    grey = FixedPix(kWidth, kHeight, 8);
    rgba = FixedPix(kWidth, kHeight, 32);
    std::mt19937 rng(1);
    for (int y = 0; y < kHeight; ++y) {
      uint32_t* g = pixGetData(grey) + y * pixGetWpl(grey);
      uint32_t* c = pixGetData(rgba) + y * pixGetWpl(rgba);
      for (int x = 0; x < kWidth; ++x) {
        const int v = ((x / 7 + y / 5) % 200) + (rng() & 31);
        SET_DATA_BYTE(g, x, v);
        c[x] = static_cast<uint32_t>(v) << 24 | static_cast<uint32_t>(255 - v) << 16 |
               static_cast<uint32_t>((x ^ y) & 255) << 8 | 255;
      }
    }
  }
  return depth == 8 ? grey : rgba;
}

// The same frame for OpenCV, made once per depth over FixedBytes; callers
// get headers of it.
cv::Mat FrameMat(int depth) {
  static cv::Mat grey, rgba;
  cv::Mat& mat = depth == 8 ? grey : rgba;
  if (!mat.empty()) return mat;
  const Pix* pix = Frame(depth);
  const int type = depth == 8 ? CV_8UC1 : CV_8UC4;
  mat = cv::Mat(kHeight, kWidth, type, FixedBytes(size_t{kHeight} * kWidth * (depth / 8)));
  for (int y = 0; y < kHeight; ++y) {
    const uint32_t* line = pixGetData(const_cast<Pix*>(pix)) + y * pixGetWpl(const_cast<Pix*>(pix));
    for (int x = 0; x < kWidth; ++x) {
      if (depth == 8) {
        mat.at<uint8_t>(y, x) = GET_DATA_BYTE(line, x);
      } else {
        std::memcpy(mat.ptr<uint8_t>(y) + 4 * x, line + x, 4);
      }
    }
  }
  return mat;
}

// Args: method (2-5), scale x 10, depth.
void BM_ScalePixByMethod(benchmark::State& state) {
  const Pix* in = Frame(static_cast<int>(state.range(2)));
  const float scale = state.range(1) / 10.0f;
  for (auto _ : state) {
    PixPtr out(ocr::scene::ScalePixByMethod(static_cast<int>(state.range(0)), in, scale, scale));
    benchmark::DoNotOptimize(out.get());
  }
}
void ScaleArgs(benchmark::internal::Benchmark* b) {
  for (int method : {2, 3, 4, 5}) {
    for (int scale : {5, 3, 15}) {
      b->Args({method, scale, 8});
      if (method != 2 || scale != 15) b->Args({method, scale, 32});
    }
  }
}
BENCHMARK(BM_ScalePixByMethod)->Apply(ScaleArgs)->Unit(benchmark::kMillisecond);

void BM_LeptonicaScale(benchmark::State& state) {
  const Pix* in = Frame(static_cast<int>(state.range(1)));
  const float scale = state.range(0) / 10.0f;
  for (auto _ : state) {
    PixPtr out(pixScale(const_cast<Pix*>(in), scale, scale));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_LeptonicaScale)
    ->Args({5, 8})
    ->Args({3, 8})
    ->Args({15, 8})
    ->Args({5, 32})
    ->Args({3, 32})
    ->Args({15, 32})
    ->Unit(benchmark::kMillisecond);

// Args: interpolation (cv enum), scale x 10, depth.
void BM_OpenCvResize(benchmark::State& state) {
  const cv::Mat in = FrameMat(static_cast<int>(state.range(2)));
  const double scale = state.range(1) / 10.0;
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(), scale, scale, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(out.data);
  }
}
void ResizeArgs(benchmark::internal::Benchmark* b) {
  for (int interpolation : {cv::INTER_CUBIC, cv::INTER_AREA, cv::INTER_LINEAR, cv::INTER_NEAREST}) {
    for (int scale : {5, 3, 15}) {
      b->Args({interpolation, scale, 8});
      b->Args({interpolation, scale, 32});
    }
  }
}
BENCHMARK(BM_OpenCvResize)->Apply(ResizeArgs)->Unit(benchmark::kMillisecond);

// The step of ScalePixByMethod after it has its new image (zeroing for
// method 5, then the scaler) into a kept image over FixedBytes, against
// cv::resize into a kept image of the same size over FixedBytes, from the
// frames above: method (2-5), scale, depth.
bench::RepeatedPair ScalePair(int method, float scale, int depth) {
  const Pix* in = Frame(depth);
  const int out_w = static_cast<int>(std::round(scale * kWidth));
  const int out_h = static_cast<int>(std::round(scale * kHeight));
  static const int kInterpolation[] = {cv::INTER_CUBIC, cv::INTER_AREA, cv::INTER_LINEAR,
                                       cv::INTER_NEAREST};
  // One kept output per shape for each side, reused by the repetitions.
  static std::map<std::tuple<int, int, int>, std::pair<Pix*, cv::Mat>> outputs;
  auto& kept = outputs[std::make_tuple(out_w, out_h, depth)];
  if (kept.first == nullptr) {
    kept.first = FixedPix(out_w, out_h, depth);
    kept.second = cv::Mat(out_h, out_w, depth == 8 ? CV_8UC1 : CV_8UC4,
                          FixedBytes(size_t{4} * out_w * out_h));
  }
  Pix* out = kept.first;
  const cv::Mat cv_in = FrameMat(depth);
  auto view = [](const Pix* pix) {
    ocr::scene::ScaleImageView v;
    v.first_row = reinterpret_cast<uint8_t*>(pixGetData(const_cast<Pix*>(pix)));
    v.width = pixGetWidth(pix);
    v.height = pixGetHeight(pix);
    v.row_bytes = pixGetWpl(pix) * 4;
    v.components = pixGetDepth(pix) / 8;
    return v;
  };
  const ocr::scene::ScaleImageView from = view(in);
  const ocr::scene::ScaleImageView to = view(out);
  const size_t out_bytes = size_t{4} * pixGetWpl(out) * out_h;
  return bench::RepeatedPair{[=] {
                               ocr::scene::ScaleImageView into = to;
                               switch (method) {
                                 case 2:
                                   ocr::scene::ScaleCubic(from, &into, scale, scale);
                                   break;
                                 case 3:
                                   ocr::scene::ScaleArea(from, &into, scale, scale);
                                   break;
                                 case 4:
                                   ocr::scene::ScaleBilinear(from, &into, scale, scale);
                                   break;
                                 default:
                                   std::memset(into.first_row, 0, out_bytes);
                                   ocr::scene::ScaleNearest(from, &into, scale, scale);
                                   break;
                               }
                               benchmark::DoNotOptimize(into.first_row);
                             },
                             [=, &kept] {
                               cv::Mat cv_out = kept.second;
                               cv::resize(cv_in, cv_out, cv::Size(out_w, out_h), scale, scale,
                                          kInterpolation[method - 2]);
                               benchmark::DoNotOptimize(cv_out.data);
                               // cv::resize must have written into the kept storage, not a new
                               // image.
                               if (cv_out.data != kept.second.data) {
                                 std::fprintf(stderr, "OpenCV reallocated its output\n");
                                 abort();
                               }
                             }};
}

// Args: method (2-5), scale x 10, depth.
void BM_PairedScale(benchmark::State& state) {
  const bench::RepeatedPair pair = ScalePair(
      static_cast<int>(state.range(0)), state.range(1) / 10.0f, static_cast<int>(state.range(2)));
  bench::TimePaired(state, pair.ours, pair.peer);
}
BENCHMARK(BM_PairedScale)->Apply(ScaleArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AdaptiveBinarizePix(benchmark::State& state) {
  for (auto _ : state) {
    PixPtr out(ocr::scene::AdaptiveBinarizePix(Frame(8)));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_AdaptiveBinarizePix)->Unit(benchmark::kMillisecond);

void BM_AdaptiveBinarizeLine(benchmark::State& state) {
  const PixPtr line =
      TextLinePix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    PixPtr out(ocr::scene::AdaptiveBinarizePix(line.get()));
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(BM_AdaptiveBinarizeLine)
    ->Args({1200, 40})
    ->Args({2400, 64})
    ->Unit(benchmark::kMicrosecond);

void BM_LeptonicaSauvolaLine(benchmark::State& state) {
  const PixPtr line =
      TextLinePix(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    Pix* out = nullptr;
    pixSauvolaBinarize(line.get(), 7, 0.34f, 1, nullptr, nullptr, nullptr, &out);
    PixPtr owned(out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LeptonicaSauvolaLine)
    ->Args({1200, 40})
    ->Args({2400, 64})
    ->Unit(benchmark::kMicrosecond);

void BM_LeptonicaSauvola(benchmark::State& state) {
  for (auto _ : state) {
    Pix* out = nullptr;
    pixSauvolaBinarize(const_cast<Pix*>(Frame(8)), 7, 0.34f, 1, nullptr, nullptr, nullptr, &out);
    PixPtr owned(out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LeptonicaSauvola)->Unit(benchmark::kMillisecond);

void BM_OpenCvAdaptiveThreshold(benchmark::State& state) {
  const cv::Mat in = FrameMat(8);
  cv::Mat out;
  for (auto _ : state) {
    cv::adaptiveThreshold(in, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 15, 10);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvAdaptiveThreshold)->Unit(benchmark::kMillisecond);

void BM_ComputeIntegralImages(benchmark::State& state) {
  ocr::scene::IntegralImage<int32_t> sums(kHeight + 1, kWidth + 1);
  ocr::scene::IntegralImage<int64_t> squares(kHeight + 1, kWidth + 1);
  for (auto _ : state) {
    ocr::scene::ImageUtil::ComputeIntegralImages(Frame(8), &sums, &squares);
    benchmark::DoNotOptimize(sums.data());
  }
}
BENCHMARK(BM_ComputeIntegralImages)->Unit(benchmark::kMillisecond);

void BM_OpenCvIntegral(benchmark::State& state) {
  const cv::Mat in = FrameMat(8);
  cv::Mat sum, sqsum;
  for (auto _ : state) {
    cv::integral(in, sum, sqsum, CV_32S, CV_64F);
    benchmark::DoNotOptimize(sum.data);
  }
}
BENCHMARK(BM_OpenCvIntegral)->Unit(benchmark::kMillisecond);

void BM_ComputeGradients(benchmark::State& state) {
  std::vector<float> mags, angles;
  for (auto _ : state) {
    ocr::scene::ComputeGradients(Frame(32), &mags, &angles);
    benchmark::DoNotOptimize(mags.data());
  }
}
BENCHMARK(BM_ComputeGradients)->Unit(benchmark::kMillisecond);

void BM_OpenCvSobelCartToPolar(benchmark::State& state) {
  const cv::Mat in = FrameMat(8);
  cv::Mat dx, dy, mag, angle;
  for (auto _ : state) {
    cv::Sobel(in, dx, CV_32F, 1, 0, 1);
    cv::Sobel(in, dy, CV_32F, 0, 1, 1);
    cv::cartToPolar(dx, dy, mag, angle);
    benchmark::DoNotOptimize(mag.data);
  }
}
BENCHMARK(BM_OpenCvSobelCartToPolar)->Unit(benchmark::kMillisecond);

// Colour to grey, into a new image each time, against OpenCV's conversion of
// four bytes a pixel into an image it keeps (the same job; its weights round
// differently).
void BM_ConvertRgbToGray(benchmark::State& state) {
  const Pix* frame = Frame(32);
  for (auto _ : state) {
    PixPtr grey(ocr::scene::ConvertRgbToGray(frame));
    benchmark::DoNotOptimize(grey.get());
  }
}
BENCHMARK(BM_ConvertRgbToGray)->Unit(benchmark::kMillisecond);

void BM_OpenCvRgbaToGray(benchmark::State& state) {
  const cv::Mat in = FrameMat(32);
  cv::Mat out;
  for (auto _ : state) {
    cv::cvtColor(in, out, cv::COLOR_RGBA2GRAY);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvRgbaToGray)->Unit(benchmark::kMillisecond);

// The scalers a fixed number of times (bench/repeated_pairs.h), one OpenCV
// thread.
void RegisterScalePairs() {
  for (const auto& [name, method] : {std::make_pair("cubic", 2), std::make_pair("bilinear", 4)}) {
    for (int depth : {8, 32}) {
      bench::RegisterRepeatedPair(
          (std::string("scale_") + name + "_x0.3_" + std::to_string(depth) + "bpp").c_str(),
          [method = method, depth] {
            cv::setNumThreads(1);
            return ScalePair(method, 0.3f, depth);
          });
    }
  }
}
const int kScalePairs = (RegisterScalePairs(), 0);

}  // namespace

BENCH_MAIN_WITH_REPEATED_PAIRS()
