// Forms derived from a compute graph's parameters (weights regrouped for a
// product, say), made once and kept for the graph's lifetime. Parameters do
// not change after loading, while contexts, and the operators they own, are
// made afresh for many runs: a form an operator made per run would be made
// again by every run. Safe for concurrent use by the graph's contexts.
#ifndef NN_DERIVED_PARAMETERS_H_
#define NN_DERIVED_PARAMETERS_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "nn/tensor.h"

namespace norvane {
namespace tessel {

class DerivedParameters {
 public:
  // The kinds of forms; each operator that keeps one has its own.
  enum Kind { kGemmWeightsByFeature = 1, kGemvBlocks = 2, kFloatProductPacked = 3 };

  // Form `kind` of `parameter`, made by `make` on the first request and the
  // same form afterwards. Concurrent first requests wait for one `make`.
  std::shared_ptr<const std::vector<float>> Get(const GenericTensor* parameter, Kind kind,
                                                const std::function<std::vector<float>()>& make);
  // How many forms are kept.
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<const GenericTensor*, Kind>, std::shared_ptr<const std::vector<float>>> forms_;
};

}  // namespace tessel
}  // namespace norvane

#endif  // NN_DERIVED_PARAMETERS_H_
