/*
 * Keeps parameters as text and converts them when they are read. Each getter ends in the same
 * linear search. The numeric and boolean getters treat an empty value as missing, while the text
 * getters return it as it is.
 */
#include "nlp/vetch/components/common/mobile/task-context.h"

#include <cstdlib>

#include "base/logging.h"

namespace nlp_vetch {
namespace mobile {

const TaskSpec::Parameter* TaskContext::Find(const std::string& name) const {
  for (const TaskSpec::Parameter& p : task_spec_.parameter()) {
    if (p.name() == name) return &p;
  }
  return nullptr;
}

void TaskContext::SetParameter(const std::string& name, const std::string& value) {
  VLOG(1) << "SetParameter(" << name << ", " << value << ")";
  for (TaskSpec::Parameter& p : *task_spec_.mutable_parameter()) {
    if (p.name() == name) {
      p.set_value(value);
      return;
    }
  }
  TaskSpec::Parameter* p = task_spec_.add_parameter();
  p->set_name(name);
  p->set_value(value);
}

// The const char* overload is needed for string literals: without it a literal would convert to
// bool sooner than to std::string, and the calls below would pick the wrong getter.
std::string TaskContext::Get(const std::string& name, const char* defval) const {
  const TaskSpec::Parameter* p = Find(name);
  return p != nullptr ? p->value() : std::string(defval);
}

std::string TaskContext::Get(const std::string& name, const std::string& defval) const {
  const TaskSpec::Parameter* p = Find(name);
  return p != nullptr ? p->value() : defval;
}

double TaskContext::Get(const std::string& name, double defval) const {
  const std::string value = Get(name, "");
  if (value.empty()) return defval;
  // strtod stops at the first character that does not fit, so "2.5x" gives 2.5.
  return std::strtod(value.c_str(), nullptr);
}

bool TaskContext::Get(const std::string& name, bool defval) const {
  const std::string value = Get(name, "");
  if (value.empty()) return defval;
  return value == "true";
}

}  // namespace mobile
}  // namespace nlp_vetch
