/*
 * Supplies the behaviour operators keep unless they override it, and stores the graph binding that
 * later decides which inputs may use the derived-parameter store.
 */
#include "nn/operator.h"

#include <utility>

namespace norvane {
namespace tessel {

int32_t Operator::EstimateOperationCount(const InputList&, const OutputList&) const { return 0; }

bool Operator::GetMinMaxRanges(std::vector<float>*, std::vector<float>*, std::vector<float>*,
                               std::vector<float>*) {
  return false;
}

void Operator::SetSlicedRangeRecording(bool) {}

bool Operator::GetSlicedRanges(Tensor<float>*) { return false; }

std::string Operator::DebugString() const { return "Operator '" + proto_.name() + "'"; }

void Operator::BindGraphParameters(DerivedParameters* store, std::vector<bool> parameter_inputs) {
  derived_ = store;
  parameter_inputs_ = std::move(parameter_inputs);
}

DerivedParameters* Operator::DerivedStoreFor(size_t index) const {
  // Before binding the flags are empty, so each index yields null. With flags {false, true}, only
  // index 1 gets the store.
  return index < parameter_inputs_.size() && parameter_inputs_[index] ? derived_ : nullptr;
}

}  // namespace tessel
}  // namespace norvane
