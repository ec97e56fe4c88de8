/*
 * Keeps the components of a kind in a linked list that is searched by name under the registry's
 * mutex.
 */
#include "nlp/vetch/opensource/fel/registry.h"

#include <cstring>

#include "base/logging.h"

namespace nlp_vetch {
namespace mobile {

bool ComponentRegistry::Add(const char* component, Factory factory) {
  // Held across search and insertion, so two threads adding the same name cannot both pass the
  // duplicate check.
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry* e = head_; e != nullptr; e = e->next) {
    if (std::strcmp(e->component, component) == 0) {
      LOG(ERROR) << "Duplicate component: " << component;
      return false;
    }
  }
  // Entries live as long as the process, like the registry.
  head_ = new Entry{component, factory, head_};
  return true;
}

ComponentRegistry::Factory ComponentRegistry::Find(const std::string& component) const {
  {
    // Scoped to the walk, so the error lines below are logged without the lock.
    std::lock_guard<std::mutex> lock(mu_);
    for (const Entry* e = head_; e != nullptr; e = e->next) {
      if (component == e->component) return e->factory;
    }
  }
  LOG(ERROR) << "Unknown " << name_ << " component: " << component;
  LOG(ERROR) << "Unknown RegisterableClass " << component;
  return nullptr;
}

}  // namespace mobile
}  // namespace nlp_vetch
