// libtonara's pipelines against named references on a 4032x3024 frame:
// RGBA to Y and subsampled U/V against OpenCV's cv::cvtColor to I420 (the
// same job in OpenCV's own arithmetic), and the planar-to-interleaved copy
// against OpenCV's cv::merge and against memcpy of the same bytes.
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/paired_timing.h"
#include "bench/repeated_pairs.h"
#include "benchmark/benchmark.h"
#include "tone_mapper/pipelines.h"
#include "tone_mapper/rgba_frame_to_yuv.h"

namespace {

using tone_mapper::DescribeHost;

// Both are even, so the half-size chroma planes come out whole at 2016 x 1512. The luma plane is
// 12192768 bytes and each chroma plane a quarter of that, 3048192.
constexpr int kWidth = 4032, kHeight = 3024;

// A linear congruential generator modulo 2^32, the same bytes on every run. The top byte is taken
// because the low bits of such a generator repeat after short periods. The first step takes 2024
// to 87935527, whose top byte is 5.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 2024;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(s >> 24);
  }
  return v;
}

void BM_TonaraRgbaToYuv(benchmark::State& state) {
  std::vector<uint8_t> rgba = Pattern(size_t{kWidth} * kHeight * 4);
  std::vector<uint8_t> y(size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4);
  // Each pair is an extent and a stride in bytes: channels lie 1 apart, pixels 4 and rows 16128,
  // which is interleaved RGBA.
  buffer_t in = DescribeHost(rgba.data(), 1, {{4, 1}, {kWidth, 4}, {kHeight, kWidth * 4}});
  buffer_t out_y = DescribeHost(y.data(), 1, {{kWidth, 1}, {kHeight, kWidth}});
  // Half the extent in both directions with rows 2016 bytes apart, so the plane is packed without
  // padding.
  buffer_t out_u = DescribeHost(u.data(), 1, {{kWidth / 2, 1}, {kHeight / 2, kWidth / 2}});
  buffer_t out_v = DescribeHost(v.data(), 1, {{kWidth / 2, 1}, {kHeight / 2, kWidth / 2}});
  for (auto _ : state) {
    // Zero means success. The || also fixes the order: chroma runs only once luma has succeeded.
    if (tone_mapper::RgbaToYHalide(&in, &out_y) != 0 ||
        tone_mapper::RgbaToUvHalide(&in, &out_u, &out_v) != 0) {
      state.SkipWithError("pipeline failed");
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(u.data());
  }
  // Counts the RGBA input bytes and not the output, as the other conversion benchmarks do, so
  // their rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rgba.size());
}
// Wall time, because the calling thread's CPU time would miss work done on other threads.
BENCHMARK(BM_TonaraRgbaToYuv)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same through RgbaFrameToYuv, as the app converts a bitmap: bands of
// rows, chroma while the band's input is still in cache.
void BM_TonaraRgbaFrameToYuv(benchmark::State& state) {
  std::vector<uint8_t> rgba = Pattern(size_t{kWidth} * kHeight * 4);
  std::vector<uint8_t> y(size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4);
  for (auto _ : state) {
    tone_mapper::RgbaFrameToYuv(rgba.data(), kWidth, kHeight, kWidth * 4, y.data(), u.data(),
                                v.data());
    benchmark::DoNotOptimize(y.data());
    benchmark::DoNotOptimize(u.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rgba.size());
}
BENCHMARK(BM_TonaraRgbaFrameToYuv)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenCvRgbaToI420(benchmark::State& state) {
  std::vector<uint8_t> rgba = Pattern(size_t{kWidth} * kHeight * 4);
  // A header over the vector's memory, not a copy, so rgba must outlive it.
  cv::Mat in(kHeight, kWidth, CV_8UC4, rgba.data());
  cv::Mat out;
  for (auto _ : state) {
    // The first call allocates out, one 8-bit plane of 4536 rows with the chroma below the luma.
    // Later calls find size and type unchanged and reuse it.
    cv::cvtColor(in, out, cv::COLOR_RGBA2YUV_I420);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * rgba.size());
}
BENCHMARK(BM_OpenCvRgbaToI420)->UseRealTime()->Unit(benchmark::kMillisecond);

// OpenCV held to one thread, the peer of a run with HL_NUM_THREADS=1.
void BM_OpenCvRgbaToI420OneThread(benchmark::State& state) {
  // The thread count is global to the process, so it is saved here and put back for the benchmarks
  // that run later.
  const int previous = cv::getNumThreads();
  cv::setNumThreads(1);
  BM_OpenCvRgbaToI420(state);
  cv::setNumThreads(previous);
}
BENCHMARK(BM_OpenCvRgbaToI420OneThread)->UseRealTime()->Unit(benchmark::kMillisecond);

// Ours (as the app converts a bitmap) and OpenCV alternately in one loop;
// range(0) 1 holds OpenCV to one thread (the peer of a run with
// HL_NUM_THREADS=1), 0 leaves its default.
void BM_PairedRgbaToYuv(benchmark::State& state) {
  std::vector<uint8_t> rgba = Pattern(size_t{kWidth} * kHeight * 4);
  std::vector<uint8_t> y(size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4);
  cv::Mat cv_in(kHeight, kWidth, CV_8UC4, rgba.data());
  cv::Mat cv_out;
  const int previous = cv::getNumThreads();
  // Must precede TimePaired to take effect on the OpenCV half. The restore at the end runs for
  // both arguments and changes nothing when the argument is 0.
  if (state.range(0) == 1) cv::setNumThreads(1);
  bench::TimePaired(
      state,
      [&] {
        tone_mapper::RgbaFrameToYuv(rgba.data(), kWidth, kHeight, kWidth * 4, y.data(), u.data(),
                                    v.data());
      },
      [&] { cv::cvtColor(cv_in, cv_out, cv::COLOR_RGBA2YUV_I420); });
  cv::setNumThreads(previous);
}
BENCHMARK(BM_PairedRgbaToYuv)
    ->ArgName("opencv_one_thread")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TonaraPlanarToPixel(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int plane = kWidth * kHeight;
  std::vector<uint8_t> planar = Pattern(size_t{kWidth} * kHeight * channels);
  std::vector<uint8_t> pixels(planar.size());
  // Byte (x, y) of channel c is read at c * plane + y * 4032 + x and written at (y * 4032 + x) *
  // channels + c. With three channels, pixel (1, 0) of channel 2 moves from 24385537 to 5. With
  // one channel both layouts coincide.
  buffer_t in = DescribeHost(planar.data(), 1, {{kWidth, 1}, {kHeight, kWidth}, {channels, plane}});
  buffer_t out = DescribeHost(pixels.data(), 1,
                              {{channels, 1}, {kWidth, channels}, {kHeight, kWidth * channels}});
  for (auto _ : state) {
    if (tone_mapper::PlanarToPixelHalide(&in, &out) != 0) state.SkipWithError("pipeline failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * planar.size());
}
BENCHMARK(BM_TonaraPlanarToPixel)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_OpenCvMerge(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  std::vector<uint8_t> planar = Pattern(size_t{kWidth} * kHeight * channels);
  std::vector<cv::Mat> planes;
  for (int c = 0; c < channels; ++c) {
    // Each header points into planar without copying; channel 2 starts at byte 24385536.
    planes.emplace_back(kHeight, kWidth, CV_8UC1, planar.data() + size_t{kWidth} * kHeight * c);
  }
  cv::Mat out;
  for (auto _ : state) {
    cv::merge(planes, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * planar.size());
}
BENCHMARK(BM_OpenCvMerge)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_MemcpyFrame(benchmark::State& state) {
  const size_t bytes = size_t{kWidth} * kHeight * static_cast<size_t>(state.range(0));
  std::vector<uint8_t> src = Pattern(bytes), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler assume the copied bytes are read, so the memcpy cannot be removed as a
    // dead store.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_MemcpyFrame)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// BM_PairedRgbaToYuv with OpenCV on one thread, a fixed number of times
// (bench/repeated_pairs.h).
BENCH_REPEATED_PAIR("rgba_to_y_uv_12mp", [] {
  cv::setNumThreads(1);
  // Held by shared_ptr because the returned callables outlive this function; the copies they
  // capture keep the buffers alive.
  auto rgba = std::make_shared<std::vector<uint8_t>>(Pattern(size_t{kWidth} * kHeight * 4));
  // Y, U and V in one block: 1 + 1/4 + 1/4 of 12192768 makes 18289152 bytes. U starts at 12192768
  // and V at 15240960.
  auto yuv = std::make_shared<std::vector<uint8_t>>(size_t{kWidth} * kHeight * 3 / 2);
  cv::Mat cv_in(kHeight, kWidth, CV_8UC4, rgba->data());
  cv::Mat cv_out;
  return bench::RepeatedPair{
      [rgba, yuv] {
        uint8_t* y = yuv->data();
        uint8_t* u = y + size_t{kWidth} * kHeight;
        uint8_t* v = u + size_t{kWidth} * kHeight / 4;
        tone_mapper::RgbaFrameToYuv(rgba->data(), kWidth, kHeight, kWidth * 4, y, u, v);
      },
      [rgba, cv_in, cv_out]() mutable { cv::cvtColor(cv_in, cv_out, cv::COLOR_RGBA2YUV_I420); }};
});

}  // namespace

BENCH_MAIN_WITH_REPEATED_PAIRS()
