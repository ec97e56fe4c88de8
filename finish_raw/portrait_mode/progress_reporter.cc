/*
 * Pushes a change in one reporter up its parent chain as freshly computed fractions. Each setter
 * stores its value and calls Notify, and WeightedFraction pulls the amounts of the children
 * recursively, so no fraction is cached between calls.
 */
#include "finish_raw/portrait_mode/progress_reporter.h"

#include <algorithm>

#include "image/tavik/tavik_log.h"

namespace lumiform {

void ProgressReporter::AddChild(ProgressReporter* child) {
  child->parent_ = this;
  children_.push_back(child);
}

void ProgressReporter::SetTotal(float total) {
  total_ = total;
  Notify();
}

void ProgressReporter::AddProgress(float value) {
  progress_ += value;
  if (progress_ > total_) {
    tavik::TavikLog(tavik::TavikLogLevel::kWarning, "progress_reporter", __LINE__, "AddProgress",
                    "progress is %f out of %f", progress_, total_);
  }
  Notify();
}

void ProgressReporter::SetDone() {
  done_ = true;
  Notify();
}

float ProgressReporter::Amount() const {
  if (done_) return total_;
  float amount = progress_;
  for (const ProgressReporter* child : children_) amount += child->WeightedFraction();
  return amount;
}

float ProgressReporter::WeightedFraction() const {
  // Without a total the division below would be by zero; such a reporter counts as 0, even when
  // done.
  if (total_ == 0.0f) return 0.0f;
  return weight_ * std::min(std::max(Amount() / total_, 0.0f), 1.0f);
}

void ProgressReporter::Notify() const {
  // The recursion comes before the own listener, so the root's listener hears first.
  if (parent_ != nullptr) parent_->Notify();
  if (listener_ != nullptr) listener_->OnProgress(id_, WeightedFraction());
}

}  // namespace lumiform
