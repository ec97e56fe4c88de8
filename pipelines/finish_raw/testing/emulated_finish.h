// For tests of the finish pipelines on the emulated IPU: the twins' runtime
// with the Halide IPU runtime's device memory on the fake IPU driver and the
// cluster models in place of the IPU jobs, and one request's arguments.
#ifndef PIPELINES_FINISH_RAW_TESTING_EMULATED_FINISH_H_
#define PIPELINES_FINISH_RAW_TESTING_EMULATED_FINISH_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HalideBuffer.h"
#include "finish_raw/finish_raw/lib_osk/osk_finish_pipelines.h"
#include "gtest/gtest.h"
#include "pipelines/exposure_fusion/testing/model_twin_runtime.h"
#include "pipelines/finish_raw/finish_clusters.h"
#include "pipelines/finish_raw/finish_rgb_cluster_models.h"
#include "pipelines/finish_raw/ipu_finish_raw_rgb.h"
#include "pipelines/ipu_twin/packed12.h"
#include "pipelines/ipu_twin/twin_runtime.h"
#include "platform/fake_mosaro/cluster_model.h"
#include "runtime/ipu/ipu.h"
#include "runtime/ipu/ipu_device.h"

// Entries of the Halide runtime that its header does not declare.
extern "C" int halide_device_and_host_malloc(void* user_context, struct halide_buffer_t* buf,
                                             const struct halide_device_interface_t* interface);
extern "C" int halide_device_and_host_free(void* user_context, struct halide_buffer_t* buf);

namespace finish_raw {
namespace testing {

template <typename T>
using Buffer = Halide::Runtime::Buffer<T>;

// The twins' runtime for these tests: device memory, copies and packed
// layouts through the Halide runtime with the IPU device interface; a
// cluster run calls its model (the finish pipeline's six, the fusion
// twins' four) on the bound buffers, as the IPU job would compute them.
class EmulatedTwinRuntime : public exposure_fusion::ModelTwinRuntime {
 public:
  // Runs cluster n of a finish pipeline: RunFinishRgbCluster's contract.
  using FinishModel = std::function<int(int n, const ClusterValues&, const ClusterImages&)>;

  // The models of `pipeline`'s six clusters are `model`.
  explicit EmulatedTwinRuntime(Pipeline pipeline = Pipeline::kRgb,
                               FinishModel model = &RunFinishRgbCluster)
      : model_(std::move(model)) {
    for (int n = 0; n < 6; ++n) {
      SetModel(SymbolsOf(pipeline).cluster_name[n],
               [this, n](const ipu_twin::ModelCall& m) { RunFinishModel(n, m); });
    }
  }
  int finish_runs() const { return finish_runs_; }
  int finish_failures() const { return finish_failures_; }

  const halide_device_interface_t* DeviceInterface() override {
    return halide_ipu_device_interface();
  }
  int CopyToDevice(void* uc, halide_buffer_t* b, const halide_device_interface_t*) override {
    return halide_copy_to_device(uc, b, halide_ipu_device_interface());
  }
  int CopyToHost(void* uc, halide_buffer_t* b) override { return halide_copy_to_host(uc, b); }
  int DeviceAndHostMalloc(void* uc, halide_buffer_t* b, const halide_device_interface_t*) override {
    return halide_device_and_host_malloc(uc, b, halide_ipu_device_interface());
  }
  int DeviceAndHostFree(void* uc, halide_buffer_t* b) override {
    return halide_device_and_host_free(uc, b);
  }
  int DeviceMalloc(void* uc, halide_buffer_t* b, const halide_device_interface_t*) override {
    return halide_device_malloc(uc, b, halide_ipu_device_interface());
  }
  int DeviceFree(void* uc, halide_buffer_t* b) override {
    packed_.erase(b->host);
    return halide_device_free(uc, b);
  }
  int SetParameter(void* uc, int id, int index, const char* name, int kind, int type_code, int bits,
                   int early, int stripe_width, int usage, uint64_t value) override {
    if (index == 0) outputs_[id].clear();
    if (kind == ipu_twin::kOutputBuffer) {
      outputs_[id].push_back(reinterpret_cast<halide_buffer_t*>(value));
    }
    return ipu_twin::RecordingTwinRuntime::SetParameter(uc, id, index, name, kind, type_code, bits,
                                                        early, stripe_width, usage, value);
  }
  // The model wrote the outputs' host memory; where that is not the IPU
  // memory itself, the job's writes are what the device side holds.
  int RunCluster(void* uc, int id) override {
    const int e = ipu_twin::RecordingTwinRuntime::RunCluster(uc, id);
    for (halide_buffer_t* b : outputs_[id]) {
      if (b->device != 0 && !halide_ipu_is_zero_copy(uc, b)) {
        b->flags |= halide_buffer_flag_host_dirty;
        b->flags &= ~uint64_t{halide_buffer_flag_device_dirty};
        halide_copy_to_device(uc, b, halide_ipu_device_interface());
      }
    }
    return e;
  }
  int SetPackedType(void* uc, halide_buffer_t* b, int packed_type) override {
    ipu_twin::RecordingTwinRuntime::SetPackedType(uc, b, packed_type);
    if (packed_type == 2 && packed_.insert(b->host).second && views_.count(b) != 0) {
      views_[b] = true;
    }
    return halide_ipu_set_packed_type(uc, b, packed_type);
  }
  // As the program's runtime binding does: the device buffer wrapped again
  // from the offset, its mapping as the host pointer.
  int DeviceView(void* uc, halide_buffer_t* b, int64_t byte_offset,
                 halide_buffer_t* view) override {
    OskDeviceBufferHandle handle = halide_ipu_get_device_handle(uc, b);
    if (handle == nullptr || view->device != 0 || byte_offset < 0 || byte_offset > INT32_MAX) {
      return halide_error_code_device_crop_failed;
    }
    view->host = nullptr;
    if (halide_ipu_wrap_device_handle(uc, view, handle, static_cast<int>(byte_offset)) != 0) {
      return halide_error_code_device_crop_failed;
    }
    views_[view] = false;
    return 0;
  }
  // A view's host pointer leaves the packed images only when the view put
  // it there (the first view of a buffer shares its host pointer).
  int ReleaseDeviceView(void* uc, halide_buffer_t* view) override {
    auto it = views_.find(view);
    if (it != views_.end()) {
      if (it->second) packed_.erase(view->host);
      views_.erase(it);
    }
    const int e = view->device != 0 ? halide_device_detach_native(uc, view) : 0;
    view->host = nullptr;
    return e;
  }

 private:
  // An image of the call, unpacked when its memory holds 12-bit rows.
  struct Image {
    halide_buffer_t buffer{};
    halide_dimension_t dims[4];
    std::vector<int16_t> samples;
    int64_t rows = 0;
    int32_t row_samples = 0;
    int64_t row_bytes = 0;
  };

  void RunFinishModel(int n, const ipu_twin::ModelCall& m) {
    ++finish_runs_;
    ClusterValues values = m.values;
    ClusterImages images;
    std::vector<Image> unpacked(m.buffers.size());
    size_t next = 0;
    for (const auto& [name, b] : m.buffers) {
      if (b->dimensions == 1) {
        // A table handed over by value.
        std::vector<int64_t>& entries = values[name];
        entries.clear();
        for (int32_t i = 0; i < b->dim[0].extent; ++i) {
          const uint8_t* p = b->host + int64_t{i} * b->dim[0].stride * b->type.bytes();
          int64_t v = 0;
          switch (b->type.bytes()) {
            case 1:
              v = b->type.code == halide_type_int ? *reinterpret_cast<const int8_t*>(p) : *p;
              break;
            case 2:
              v = b->type.code == halide_type_int ? *reinterpret_cast<const int16_t*>(p)
                                                  : *reinterpret_cast<const uint16_t*>(p);
              break;
            default:
              v = b->type.code == halide_type_int ? *reinterpret_cast<const int32_t*>(p)
                                                  : *reinterpret_cast<const uint32_t*>(p);
          }
          entries.push_back(v);
        }
        continue;
      }
      if (packed_.count(b->host) == 0) {
        images[name] = b;
        continue;
      }
      // The kit's rows (packed12.h): 2 x row stride bytes apart, each of the
      // x extent's samples (an interleaved image's channels within), rounded
      // up to even; the planes of a planar image are further rows.
      Image& image = unpacked[next++];
      image.buffer = *b;
      std::copy(b->dim, b->dim + b->dimensions, image.dims);
      image.buffer.dim = image.dims;
      const bool in_row = b->dim[2].stride < b->dim[1].stride;
      int64_t samples = int64_t{b->dim[0].extent - 1} * b->dim[0].stride + 1;
      if (in_row) samples += int64_t{b->dim[2].extent - 1} * b->dim[2].stride;
      image.row_samples = static_cast<int32_t>((samples + 1) & ~int64_t{1});
      image.row_bytes = 2 * int64_t{b->dim[1].stride};
      const int32_t rows_per_plane = in_row ? 0 : b->dim[2].stride / b->dim[1].stride;
      image.rows = in_row ? b->dim[1].extent
                          : int64_t{b->dim[2].extent - 1} * rows_per_plane + b->dim[1].extent;
      image.dims[1].stride = image.row_samples;
      if (!in_row) image.dims[2].stride = rows_per_plane * image.row_samples;
      image.samples.assign(static_cast<size_t>(image.rows * image.row_samples), 0);
      for (int64_t r = 0; r < image.rows; ++r) {
        ipu_twin::Unpack12Row(b->host + r * image.row_bytes, image.row_samples,
                              image.samples.data() + r * image.row_samples);
      }
      image.buffer.host = reinterpret_cast<uint8_t*>(image.samples.data());
      images[name] = &image.buffer;
    }
    const int e = model_(n, values, images);
    if (e != 0) {
      ++finish_failures_;
      return;
    }
    for (size_t i = 0; i < next; ++i) {
      const Image& image = unpacked[i];
      for (const auto& [name, b] : m.buffers) {
        if (images[name] != &image.buffer) continue;
        for (int64_t r = 0; r < image.rows; ++r) {
          ipu_twin::Pack12Row(image.samples.data() + r * image.row_samples, image.row_samples,
                              b->host + r * image.row_bytes);
        }
      }
    }
  }

  FinishModel model_;
  std::set<const uint8_t*> packed_;
  std::map<const halide_buffer_t*, bool> views_;  // whether its host joined packed_
  std::map<int, std::vector<halide_buffer_t*>> outputs_;
  int finish_runs_ = 0;
  int finish_failures_ = 0;
};

// A finish pipeline's own clusters through the real cluster jobs: the
// Halide IPU runtime fits each program to the frame, cuts it into stripes
// and runs them on the fake IPU driver, which calls the cluster models with
// the transfers' DRAM images; the raw HDR stage's fusion twins keep their
// models at the seam.
class JobTwinRuntime : public EmulatedTwinRuntime {
 public:
  // `real` is the runtime binding installed before this one; `pipeline`
  // the finish pipeline whose clusters run as jobs.
  explicit JobTwinRuntime(ipu_twin::TwinRuntime* real, Pipeline pipeline = Pipeline::kRgb)
      : EmulatedTwinRuntime(pipeline),
        real_(real),
        name_(pipeline == Pipeline::kBayer ? "ZavAroredOraZozevi" : "IpuFinishRawRgbHalide") {}

  int PipelineBegin(void* uc, const char* name) override {
    pipelines_.push_back(name);
    return Real() ? real_->PipelineBegin(uc, name) : EmulatedTwinRuntime::PipelineBegin(uc, name);
  }
  int PipelineEnd(void* uc) override {
    const int e = Real() ? real_->PipelineEnd(uc) : EmulatedTwinRuntime::PipelineEnd(uc);
    if (!pipelines_.empty()) pipelines_.pop_back();
    return e;
  }
  int ClusterBegin(void* uc, int id, int limit, int parameters, int records, int mode,
                   const char* functions) override {
    if (Real()) ++job_clusters_;
    return Real() ? real_->ClusterBegin(uc, id, limit, parameters, records, mode, functions)
                  : EmulatedTwinRuntime::ClusterBegin(uc, id, limit, parameters, records, mode,
                                                      functions);
  }
  int SetParameter(void* uc, int id, int index, const char* name, int kind, int type_code, int bits,
                   int early, int stripe_width, int usage, uint64_t value) override {
    return Real() ? real_->SetParameter(uc, id, index, name, kind, type_code, bits, early,
                                        stripe_width, usage, value)
                  : EmulatedTwinRuntime::SetParameter(uc, id, index, name, kind, type_code, bits,
                                                      early, stripe_width, usage, value);
  }
  int SetClampingBounds(void* uc, int id, int index, const char* name, int padding, int constant,
                        int left, int right, int top, int bottom) override {
    return Real() ? real_->SetClampingBounds(uc, id, index, name, padding, constant, left, right,
                                             top, bottom)
                  : EmulatedTwinRuntime::SetClampingBounds(uc, id, index, name, padding, constant,
                                                           left, right, top, bottom);
  }
  int AddPipelineIr(void* uc, int id, int hash, const void* program, int size) override {
    return Real() ? real_->AddPipelineIr(uc, id, hash, program, size)
                  : EmulatedTwinRuntime::AddPipelineIr(uc, id, hash, program, size);
  }
  int CreateClusterJob(void* uc, int id, const char* name) override {
    return Real() ? real_->CreateClusterJob(uc, id, name)
                  : EmulatedTwinRuntime::CreateClusterJob(uc, id, name);
  }
  int RunCluster(void* uc, int id) override {
    return Real() ? real_->RunCluster(uc, id) : EmulatedTwinRuntime::RunCluster(uc, id);
  }
  int ClusterEnd(void* uc, int id) override {
    return Real() ? real_->ClusterEnd(uc, id) : EmulatedTwinRuntime::ClusterEnd(uc, id);
  }
  int job_clusters() const { return job_clusters_; }

 private:
  bool Real() const { return !pipelines_.empty() && pipelines_.back() == name_; }
  ipu_twin::TwinRuntime* real_;
  std::string name_;
  std::vector<std::string> pipelines_;
  int job_clusters_ = 0;
};

// A request for a w x h frame: unit gains, zero black levels, the identity
// colour matrix, a flat gain map, neutral chroma, mild sharpening and
// denoising, three tone curves.
struct Request {
  Request(int w, int h)
      : width(w),
        height(h),
        raw(w, h, 3),
        black(3),
        gains(3),
        gain_map(w / 16 + 1, h / 16 + 1, 3),
        shot(3),
        read(3),
        luma(3),
        chroma(3),
        revert(3),
        sharpen(4, 3, 2),
        ccm(3, 3),
        tone(4096, 3),
        weight(4096, 3),
        sat(4096),
        sat_inverse(4096),
        lerp(9, 7),
        lut(5, 9, 9, 2),
        dithered(Buffer<uint8_t>::make_interleaved(w, h, 3)) {
    black.fill(0);
    gains.fill(1.0f);
    gain_map.fill(1.0f);
    shot.fill(0.0005f);
    read.fill(1.0f);
    luma.fill(1.0f);
    chroma.fill(1.0f);
    revert.fill(0.2f);
    const float x[4] = {0.0f, 0.05f, 0.2f, 1.0f}, y[4] = {0.0f, 0.1f, 0.3f, 1.0f};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 4; ++k) {
        sharpen(k, c, 0) = x[k];
        sharpen(k, c, 1) = y[k] * (0.5f + 0.25f * c);
      }
    ccm.fill(0.0f);
    for (int i = 0; i < 3; ++i) ccm(i, i) = 1.0f;
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 4096; ++i) {
        tone(i, k) = static_cast<int16_t>(4095 * std::sqrt(std::min(i << k, 4095) / 4095.0));
        weight(i, k) = static_cast<int16_t>(1300 - std::abs(i - 1500 * (k + 1)) / 4);
      }
    for (int i = 0; i < 4096; ++i) {
      sat(i) = static_cast<int16_t>(i);
      sat_inverse(i) = static_cast<int16_t>(i * i / 4095);
    }
    lerp.fill(128);
    lut.set_min({0, -4, -4, 0});
    lut.for_each_element(
        [&](int, int i, int j, int k) { lut(0, i, j, k) = (k == 0 ? i : j) / 4.0f; });
    lut.for_each_element([&](int l, int i, int j, int k) { lut(l, i, j, k) = lut(0, i, j, k); });
  }

  // `pipeline` is either finish pipeline's entry (the shared pointer type).
  int RunOnIpu(bool use_bgu, tavik::FinishPipelineFn pipeline = &IpuFinishRawRgbHalide) {
    for (halide_buffer_t* b :
         {raw.raw_buffer(), black.raw_buffer(), sat.raw_buffer(), sat_inverse.raw_buffer()}) {
      b->flags |= halide_buffer_flag_host_dirty;
    }
    const int e =
        pipeline(nullptr, raw, bayer_pattern, 4095, 1.0f, black, gains, gain_map, shot, read, luma,
                 chroma, revert, sharpen, ccm, tone, weight, sat, sat_inverse, lerp, use_bgu, 6,
                 0.1f, 0.05f, 1.0f, lut, 1.0f, 1.0f, 5000.0f, width, height, dithered);
    if (e != 0) return e;
    if (!dithered.raw_buffer()->device_dirty()) return -100;
    return halide_copy_to_host(nullptr, dithered.raw_buffer());
  }
  // The device sides the call gave the arguments.
  void FreeDeviceSides() {
    for (halide_buffer_t* b :
         {raw.raw_buffer(), black.raw_buffer(), gains.raw_buffer(), gain_map.raw_buffer(),
          shot.raw_buffer(), read.raw_buffer(), luma.raw_buffer(), chroma.raw_buffer(),
          revert.raw_buffer(), sharpen.raw_buffer(), ccm.raw_buffer(), tone.raw_buffer(),
          weight.raw_buffer(), sat.raw_buffer(), sat_inverse.raw_buffer(), lerp.raw_buffer(),
          lut.raw_buffer(), dithered.raw_buffer()}) {
      if (b->device != 0) halide_device_free(nullptr, b);
    }
  }

  int width, height;
  int32_t bayer_pattern = 0;
  Buffer<uint16_t> raw, black;
  Buffer<float> gains, gain_map, shot, read, luma, chroma, revert, sharpen, ccm;
  Buffer<int16_t> tone, weight, sat, sat_inverse;
  Buffer<uint8_t> lerp;
  Buffer<float> lut;
  Buffer<uint8_t> dithered;
};

// Cluster 3's model reads its gain rows by their place in the whole gain
// buffer, so a transfer that started at another row would still give the
// model the right rows (and the frame would not change). The program reads
// its first transferred row as the frame's first gain row: this check wraps
// the model and compares each transferred row with the buffer's row it must
// come from (from max(first buffer row, frame y min / 16) on, as far as the
// frame's last gain row). Gain rows in memory the model cannot see whole are
// taken as starting at that row, so there the frame shows a wrong transfer.
struct GainRowCheck {
  int calls = 0;       // cluster 3 calls whose gain rows were compared
  int wrong_rows = 0;  // rows that differ from the gain map's
};
inline void CheckGainRowsOfCluster3(Pipeline pipeline, GainRowCheck* check) {
  const std::string name = SymbolsOf(pipeline).cluster_name[3];
  const platform::ClusterModel model = platform::FindClusterModel(name);
  ASSERT_TRUE(model);
  platform::RegisterClusterModel(name, [=](const platform::ClusterCall& call) {
    const auto& scalars = SymbolsOf(pipeline).scalars[3];
    bool known = true;
    auto value = [&](int i) -> int64_t {
      auto it = call.values.find(std::string("__") + scalars[i]);
      if (it == call.values.end() || it->second.empty()) {
        known = false;
        return 0;
      }
      return it->second[0];
    };
    const int64_t fy = value(1), gy = value(2), last = value(3);
    auto it = call.inputs.find("__gain_map_resampled_x");
    if (known && it != call.inputs.end() && it->second.memory != nullptr && last >= fy) {
      const platform::ClusterImage& image = it->second;
      const int64_t first = std::max(gy, fy >> 4);
      const int64_t rows = (last >> 4) - first + 1;
      const int64_t row_bytes = int64_t{image.width} * image.components * image.bits / 8;
      ++check->calls;
      if (image.height < rows) check->wrong_rows += static_cast<int>(rows - image.height);
      for (int32_t p = 0; p < image.planes; ++p) {
        for (int64_t r = 0; r < std::min<int64_t>(rows, image.height); ++r) {
          const uint8_t* got = image.first_byte + p * image.plane_stride + r * image.row_stride;
          const uint8_t* want =
              image.memory + p * image.plane_stride + (first - gy + r) * image.row_stride;
          if (std::memcmp(got, want, static_cast<size_t>(row_bytes)) != 0) ++check->wrong_rows;
        }
      }
    }
    model(call);
  });
}

// How many samples of `a` and `b` differ; the first five are reported as
// failures.
inline int Mismatches(const Halide::Runtime::Buffer<uint8_t>& a,
                      const Halide::Runtime::Buffer<uint8_t>& b) {
  // Laid out alike and equal byte for byte: no sample differs. The frames
  // are large, and a sample at a time is much of a case's time.
  bool same_layout = a.dimensions() == b.dimensions();
  for (int d = 0; same_layout && d < a.dimensions(); ++d) {
    same_layout = a.dim(d).min() == b.dim(d).min() && a.dim(d).extent() == b.dim(d).extent() &&
                  a.dim(d).stride() == b.dim(d).stride();
  }
  if (same_layout && std::memcmp(a.begin(), b.begin(), a.size_in_bytes()) == 0) return 0;
  int n = 0;
  a.for_each_element([&](int x, int y, int c) {
    if (a(x, y, c) != b(x, y, c) && n++ < 5) {
      ADD_FAILURE() << "at " << x << "," << y << "," << c << ": " << int{a(x, y, c)} << " vs "
                    << int{b(x, y, c)};
    }
  });
  return n;
}

}  // namespace testing
}  // namespace finish_raw

#endif  // PIPELINES_FINISH_RAW_TESTING_EMULATED_FINISH_H_
