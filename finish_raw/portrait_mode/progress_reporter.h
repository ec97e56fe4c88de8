// Hierarchical progress of a long rendering, reported as a fraction.
#ifndef FINISH_RAW_PORTRAIT_MODE_PROGRESS_REPORTER_H_
#define FINISH_RAW_PORTRAIT_MODE_PROGRESS_REPORTER_H_

#include <cstdint>
#include <vector>

namespace lumiform {

// Receives the fractions of a reporter; called on the reporting thread.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void OnProgress(int64_t id, float fraction) = 0;
};

// A progress counter that may have a parent and children: a reporter's amount
// is its own progress plus its children's weighted fractions. Not locked: use
// one tree from one thread. Parent, children and listener are not owned and
// must outlive the reporter's use.
class ProgressReporter {
 public:
  // `listener` may be null; `weight` is how much this reporter counts in its
  // parent's amount.
  ProgressReporter(int64_t id, ProgressListener* listener, float weight = 1.0f)
      : id_(id), listener_(listener), weight_(weight) {}
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Makes `child` count in this reporter's amount, and this its parent.
  void AddChild(ProgressReporter* child);

  // Sets the expected amount, then notifies.
  void SetTotal(float total);
  // Adds to the progress; going strictly beyond the total logs a warning (the
  // progress is kept). Then notifies.
  void AddProgress(float value);
  // Marks the reporter complete, then notifies.
  void SetDone();

  // The total when done, else progress plus the children's weighted fractions.
  float Amount() const;
  // 0 when the total is 0, else weight * clamp(Amount / total, 0, 1).
  float WeightedFraction() const;

 private:
  // The chain from the root down to this reporter, then this one's listener.
  void Notify() const;

  int64_t id_;
  ProgressListener* listener_;
  float progress_ = 0.0f;
  float total_ = 0.0f;
  bool done_ = false;
  float weight_;
  ProgressReporter* parent_ = nullptr;
  std::vector<ProgressReporter*> children_;
};

}  // namespace lumiform

#endif  // FINISH_RAW_PORTRAIT_MODE_PROGRESS_REPORTER_H_
