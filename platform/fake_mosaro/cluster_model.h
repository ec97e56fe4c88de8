// CPU models of cluster programs. There is no IPU here: when a tagged
// cluster program has run on the fake IPU driver, the fake calls the model
// registered under the tag's cluster name once, with the DRAM images of the
// cluster's transfers and the late values its tag names, and the model
// computes the outputs on the CPU.
//
// The registry is one per process, inside the fake's shared library. In a
// whole-process run a model library is one more entry of
// CALYRA_FAKE_DRIVERS, whose CalyraRegisterFakeDriver() registers its
// models.
#ifndef PLATFORM_FAKE_MOSARO_CLUSTER_MODEL_H_
#define PLATFORM_FAKE_MOSARO_CLUSTER_MODEL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/device/device.h"

namespace platform {

// One transfer's DRAM image: what the launch's set-ups of its channel
// covered together. Valid only during the model call. Set-ups that join into
// no image inside their shared memory (windows of a buffer, each described
// with rows of its own width) give the memory alone: first_byte null, width
// and height 0.
struct ClusterImage {
  uint8_t* first_byte = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t planes = 0;
  int32_t components = 0;
  int32_t bits = 0;
  int64_t row_stride = 0;    // Bytes.
  int64_t plane_stride = 0;  // Bytes.
  // The whole shared DRAM memory the image lies in, from its first byte
  // (null for a user address): for a model whose program moves only part of
  // a buffer that the model reads or writes whole.
  uint8_t* memory = nullptr;
  int64_t memory_bytes = 0;
  int64_t pixel_bytes() const { return int64_t{components} * bits / 8; }
};

struct ClusterCall {
  std::string cluster;
  // By transfer name ("__input").
  std::map<std::string, ClusterImage> inputs;
  std::map<std::string, ClusterImage> outputs;
  // By value name: the tag's entries, each as the signed value of its bits.
  std::map<std::string, std::vector<int64_t>> values;
  // The STP whose launch ended with this call: a cluster of several kernels
  // ends one launch per STP, and a model that updates a buffer in place
  // computes on one of them only.
  int32_t stp_id = 0;

  // A model that cannot compute its outputs says so here (a negative code):
  // the fake then fails the wait that ends the job, so the host sees a
  // failed job instead of outputs that were never written.
  void Fail(int32_t code) const { error = code < 0 ? code : -1; }
  mutable int32_t error = 0;
};

using ClusterModel = std::function<void(const ClusterCall& call)>;

// Registers `model` under `cluster` (replacing one registered before); an
// empty model removes the entry. Thread-safe.
CALYRA_PLATFORM_EXPORT void RegisterClusterModel(const std::string& cluster, ClusterModel model);
// The model of `cluster`, or an empty function.
CALYRA_PLATFORM_EXPORT ClusterModel FindClusterModel(const std::string& cluster);

// The copy model: each input image goes to the output of the same position
// in name order, as far as both reach (rows, planes and row bytes).
CALYRA_PLATFORM_EXPORT void CopyClusterModel(const ClusterCall& call);

}  // namespace platform

#endif  // PLATFORM_FAKE_MOSARO_CLUSTER_MODEL_H_
