/*
 * Builds the std::function and timed forms of Executor on its Closure virtuals. Functions become
 * one-shot closures, and AddAt turns a time into a millisecond delay for AddAfter, going round
 * again when the delay reaches the int32_t ceiling.
 */
#include "thread/executor.h"

#include <utility>

#include "absl/time/clock.h"
#include "thread/callback.h"

namespace thread {

void Executor::Add(std::function<void()> function) {
  Add(static_cast<Closure*>(util::functional::ToCallback(std::move(function))));
}

bool Executor::TryAdd(std::function<void()> function) {
  Closure* closure = util::functional::ToCallback(std::move(function));
  if (TryAdd(closure)) return true;
  // The caller never saw this closure, so after a refusal it has to be freed here.
  delete closure;
  return false;
}

bool Executor::TryAddToIdleWorker(std::function<void()> function) {
  Closure* closure = util::functional::ToCallback(std::move(function));
  if (TryAddToIdleWorker(closure)) return true;
  delete closure;
  return false;
}

int32_t Executor::DelayUntil(absl::Time when, absl::Time now) {
  if (when <= now) return 0;
  const absl::Duration left = when - now;
  int64_t ms = absl::ToInt64Milliseconds(left);
  if (left > absl::Milliseconds(ms)) ++ms;  // any remainder counts as a whole millisecond
  return ms >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(ms);
}

void Executor::AddAt(absl::Time when, std::function<void()> function) {
  const int32_t delay = DelayUntil(when, absl::Now());
  if (delay == 0x7FFFFFFF) {
    // Too far for one hop: come back and schedule the rest.
    function = [this, when, function = std::move(function)]() { AddAt(when, function); };
  }
  AddAfter(delay, util::functional::ToCallback(std::move(function)));
}

}  // namespace thread
