// Class registries: one process-wide registry per base class maps a class name
// to a factory, so that components are created by name. Static initialisers of
// the defining modules fill the registries through Registrant objects.
//
// A name registered twice from the same file keeps its first factory (two
// static initialisers of one file may register the same class); from two
// different files it is a fatal name conflict. Lookups take no lock.
//
//   using FooRegisterer = registration::Registerer<Foo, const FooSettings&>;
//   static registration::Registrant<Foo, const FooSettings&> r("Bar", __FILE__, &NewBar);
//   Foo* f = FooRegisterer::FindOrDie("Bar").factory->Run(settings);
#ifndef UTIL_REGISTRATION_REGISTERER_H_
#define UTIL_REGISTRATION_REGISTERER_H_

#include <string>
#include <utility>

#include "base/logging.h"
#include "thread/callback.h"
#include "util/gtl/lockfree_hashmap.h"
#include "util/hash/string_hash.h"

namespace registration {

struct NameHash {
  uint64_t operator()(const std::string& s) const { return util_hash::StringHash64(s); }
};
struct AliasHash {
  uint64_t operator()(const std::string& s) const {
    return util_hash::SeededStringHash32(s.data(), s.size(), util_hash::kAliasHashSeed);
  }
};

template <typename Base, typename... Args>
class Registerer {
 public:
  // Repeatable callback returning a new object; the caller owns the object.
  using Factory = typename callback_internal::InterfaceFor<Base*, Args...>::type;
  struct Entry {
    Factory* factory = nullptr;  // Owned.
    std::string filename;
  };
  using AliasEntry = std::pair<std::string, std::string>;  // class name, defining file.

  // True when `name` was new; the entry then owns `factory`. False (factory not
  // taken) when the same file registered it already; fatal from another file.
  static bool Register(const std::string& name, Factory* factory, const std::string& filename) {
    auto p = Get().objects_.Insert(name, Entry());
    if (p.second) {
      p.first.value().factory = factory;
      p.first.value().filename = filename;
      return true;
    }
    CHECK_AS(p.first.value().filename == filename, "p.first->second.filename == filename")
        << "(" << p.first.value().filename << " vs. " << filename << "): Object " << name
        << " is defined in different files. Please fix the name conflict.";
    return false;
  }

  // The removed entry's factory (caller deletes it), or null when absent.
  static Factory* Unregister(const std::string& name) {
    auto& map = Get().objects_;
    auto it = map.Find(name);
    if (map.IsEnd(it)) return nullptr;
    Factory* f = it.value().factory;
    map.Erase(&it);
    return f;
  }

  static bool IsValidName(const std::string& name) {
    return !Get().objects_.IsEnd(Get().objects_.Find(name));
  }

  static const Entry& FindOrDie(const std::string& name) {
    auto& objects_ = Get().objects_;
    auto item = objects_.Find(name);
    CHECK_AS(!objects_.IsEnd(item), "item != objects_.end()")
        << ": Object \"" << name << "\""
        << " hasn't been "
        << "defined; maybe you forgot to link the library containing this class, "
        << "or BUILD rule of the library is missing "
        << "\"alwayslink = 1\"? "
        << "This could also occur as the result of the job being killed "
        << "by the cluster scheduler (especially if the error was sporadic).";
    return item.value();
  }

  static void RegisterAlias(const std::string& alias, const std::string& name,
                            const std::string& filename) {
    auto p = Get().aliases_.Insert(alias, AliasEntry(name, filename));
    if (p.second) return;
    CHECK_AS(p.first.value().second == filename, "p.first->second.second == filename")
        << "(" << p.first.value().second << " vs. " << filename << "): Alias " << alias
        << " is defined in two different files. . Please fix the alias conflict.";
    CHECK_AS(p.first.value().first == name, "p.first->second.first == name")
        << "(" << p.first.value().first << " vs. " << name << "): Alias " << alias
        << " was defined for two different names . Please fix the alias conflict.";
  }

  static bool IsValidAlias(const std::string& alias) {
    return !Get().aliases_.IsEnd(Get().aliases_.Find(alias));
  }

  static const AliasEntry& FindAliasOrDie(const std::string& alias) {
    auto& aliases_ = Get().aliases_;
    auto item = aliases_.Find(alias);
    CHECK_AS(!aliases_.IsEnd(item), "item != aliases_.end()")
        << ": Alias " << alias
        << " hasn't been defined; maybe you forgot to link the library containing"
        << " this class, or BUILD rule of the library is missing"
        << " "
        << "\"alwayslink = 1\""
        << "?";
    return item.value();
  }

  static void UnregisterAlias(const std::string& alias) {
    auto& map = Get().aliases_;
    auto it = map.Find(alias);
    if (!map.IsEnd(it)) map.Erase(&it);
  }

  // Calls fn(name, entry) for every registered class, in table order (for
  // listings; registration is over by then, so no lock is taken).
  template <typename Fn>
  static void ForEachName(Fn fn) {
    Get().objects_.ForEach([&fn](const std::string& name, const Entry& e) { fn(name, e); });
  }
  // Calls fn(alias, entry) for every alias.
  template <typename Fn>
  static void ForEachAlias(Fn fn) {
    Get().aliases_.ForEach([&fn](const std::string& a, const AliasEntry& e) { fn(a, e); });
  }

  // For tests of growth: the bucket count of the name table.
  static uint64_t NameBucketCount() { return Get().objects_.bucket_count(); }

 private:
  Registerer() = default;
  static Registerer& Get() {
    static Registerer* const r = new Registerer;  // Never destroyed.
    return *r;
  }

  gtl::LockFreeHashMap<std::string, Entry, NameHash> objects_;
  gtl::LockFreeHashMap<std::string, AliasEntry, AliasHash> aliases_;
};

// Registers `name` on construction and unregisters it on destruction.
template <typename Base, typename... Args>
class Registrant {
 public:
  using R = Registerer<Base, Args...>;
  Registrant(const std::string& name, const std::string& filename, Base* (*function)(Args...))
      : name_(name) {
    typename R::Factory* f = NewPermanentCallback(function);
    if (!R::Register(name, f, filename)) delete f;
  }
  ~Registrant() { delete R::Unregister(name_); }
  Registrant(const Registrant&) = delete;
  Registrant& operator=(const Registrant&) = delete;

 private:
  std::string name_;
};

// Registers `alias` for a class (an empty alias registers nothing).
template <typename Base, typename... Args>
class AliasRegistrant {
 public:
  using R = Registerer<Base, Args...>;
  AliasRegistrant(const std::string& name, const std::string& filename, const std::string& alias)
      : name_(name), alias_(alias) {
    if (!alias_.empty()) R::RegisterAlias(alias_, name_, filename);
  }
  ~AliasRegistrant() {
    if (!alias_.empty()) R::UnregisterAlias(alias_);
  }
  AliasRegistrant(const AliasRegistrant&) = delete;
  AliasRegistrant& operator=(const AliasRegistrant&) = delete;

 private:
  std::string name_;
  std::string alias_;
};

}  // namespace registration

#endif  // UTIL_REGISTRATION_REGISTERER_H_
