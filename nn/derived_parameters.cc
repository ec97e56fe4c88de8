/*
 * Keeps one shared form per parameter address and kind, with a single mutex guarding the map.
 */
#include "nn/derived_parameters.h"

namespace norvane {
namespace tessel {

std::shared_ptr<const std::vector<float>> DerivedParameters::Get(
    const GenericTensor* parameter, Kind kind, const std::function<std::vector<float>()>& make) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<const std::vector<float>>& form = forms_[{parameter, kind}];
  // make runs with the mutex held, so it must not call back into this object.
  if (form == nullptr) form = std::make_shared<const std::vector<float>>(make());
  return form;
}

size_t DerivedParameters::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return forms_.size();
}

}  // namespace tessel
}  // namespace norvane
