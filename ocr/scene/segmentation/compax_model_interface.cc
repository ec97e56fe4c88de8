#include "ocr/scene/segmentation/compax_model_interface.h"

#include <set>

namespace ocr {
namespace scene {
namespace {

// Registration runs in static initialisers, one at a time, before any lookup;
// the set is never destroyed so that late exit handlers may still use it.
std::set<std::string>& ClassNames() {
  static std::set<std::string>* const names = new std::set<std::string>;
  return *names;
}

}  // namespace

CompaxModelRegistrar::~CompaxModelRegistrar() {
  if (registrant_.has_value()) {
    registrant_.reset();
    ClassNames().erase(class_name_);
  }
}

void RegisterCompaxModelClass(CompaxModelRegistrar* registrar, const char* class_name,
                              const char* header_path, CompaxModelInterface* (*factory)()) {
  registrar->class_name_ = class_name;
  registrar->registrant_.emplace(registrar->class_name_, header_path, factory);
  ClassNames().insert(registrar->class_name_);
}

std::vector<std::string> RegisteredCompaxModelClasses() {
  return std::vector<std::string>(ClassNames().begin(), ClassNames().end());
}

}  // namespace scene
}  // namespace ocr
