// Registries of named components: one process-wide registry per component
// kind, filled by the library's load-time registrars and read afterwards.
//
//   class ScriptDetector : public RegisterableClass<ScriptDetector> { ... };
//   // once, in the kind's .cc:
//   template <>
//   ComponentRegistry* RegisterableClass<ScriptDetector>::registry() { ... }
//
//   RegisterableClass<ScriptDetector>::Register("tiny", [] { return ...; });
//   std::unique_ptr<ScriptDetector> d(ScriptDetector::Create("tiny"));
#ifndef NLP_VETCH_OPENSOURCE_FEL_REGISTRY_H_
#define NLP_VETCH_OPENSOURCE_FEL_REGISTRY_H_

#include <mutex>
#include <string>

namespace nlp_vetch {
namespace mobile {

// A named list of (component name, factory). Entries are never removed.
class ComponentRegistry {
 public:
  using Factory = void* (*)();

  // `name` names the kind in log lines; it must outlive the registry.
  explicit ComponentRegistry(const char* name) : name_(name) {}
  ComponentRegistry(const ComponentRegistry&) = delete;
  ComponentRegistry& operator=(const ComponentRegistry&) = delete;

  const char* name() const { return name_; }

  // Adds (name, factory) at the head of the list and returns true; a name
  // already present logs "Duplicate component: <name>" and returns false.
  // `component` must outlive the registry (a string literal).
  bool Add(const char* component, Factory factory);

  // The factory of `component`, or null after logging the two "Unknown ..."
  // lines.
  Factory Find(const std::string& component) const;

 private:
  struct Entry {
    const char* component;
    Factory factory;
    const Entry* next;
  };

  const char* const name_;
  mutable std::mutex mu_;
  const Entry* head_ = nullptr;
};

// Base of a component kind T. The kind's .cc defines registry().
template <class T>
class RegisterableClass {
 public:
  using Factory = T* (*)();

  virtual ~RegisterableClass() = default;

  static bool Register(const char* component, Factory factory) {
    return registry()->Add(component, reinterpret_cast<ComponentRegistry::Factory>(factory));
  }

  // A new component owned by the caller, or null when `component` is not
  // registered (logged).
  static T* Create(const std::string& component) {
    ComponentRegistry::Factory f = registry()->Find(component);
    return f == nullptr ? nullptr : reinterpret_cast<Factory>(f)();
  }

  // The kind's registry, made on first use.
  static ComponentRegistry* registry();
};

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_OPENSOURCE_FEL_REGISTRY_H_
