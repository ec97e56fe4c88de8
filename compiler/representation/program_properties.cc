/*
 * Looks up named properties that must exist, checking presence first so that an absent name is
 * fatal rather than an exception from at().
 */
#include "compiler/representation/program_properties.h"

#include "base/logging.h"

int32_t ProgramProperties::GetIntegerProperty(const std::string& name) const {
  CHECK(HasIntegerProperty(name));
  return integer_properties_.at(name);
}

const std::vector<std::string>& ProgramProperties::GetStringProperty(
    const std::string& name) const {
  CHECK(HasStringProperty(name));
  return string_properties_.at(name);
}
