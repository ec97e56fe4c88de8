// The named text parameters of a model, kept in a TaskSpec. Names need not be
// unique; lookups take the first match.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_TASK_CONTEXT_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_TASK_CONTEXT_H_

#include <string>

#include "nlp/vetch/components/common/mobile/task-spec.pb.h"

namespace nlp_vetch {
namespace mobile {

class TaskContext {
 public:
  const TaskSpec& task_spec() const { return task_spec_; }
  TaskSpec* mutable_task_spec() { return &task_spec_; }

  // Sets the first parameter called `name`, or appends one.
  void SetParameter(const std::string& name, const std::string& value);

  // The value of the first parameter called `name`, else `defval`.
  std::string Get(const std::string& name, const char* defval) const;
  std::string Get(const std::string& name, const std::string& defval) const;
  // strtod of a non-empty value (text that is no number gives 0.0), else `defval`.
  double Get(const std::string& name, double defval) const;
  // For a non-empty value: true exactly for "true"; else `defval`.
  bool Get(const std::string& name, bool defval) const;

 private:
  const TaskSpec::Parameter* Find(const std::string& name) const;

  TaskSpec task_spec_;
};

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_TASK_CONTEXT_H_
