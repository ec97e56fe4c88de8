#include "nn/operator.h"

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

}  // namespace tessel
}  // namespace norvane
