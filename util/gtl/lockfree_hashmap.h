// A hash map whose lookups take no lock while writers, serialised by a mutex,
// insert, grow and erase. Nothing a reader can reach is freed while the map
// lives: superseded bucket arrays and unlinked links are kept until the map is
// destroyed (the registries never destroy theirs).
//
// Growth relinks each element into the new array without rewriting the `next`
// pointer of a node already reachable from an old chain; where a node's own
// `next` cannot serve, an indirection link stands for it.
#ifndef UTIL_GTL_LOCKFREE_HASHMAP_H_
#define UTIL_GTL_LOCKFREE_HASHMAP_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace gtl {

template <typename Key, typename Value, typename Hasher>
class LockFreeHashMap {
 private:
  struct Link {
    Link* next = nullptr;
    uint8_t kind = 0;  // 1 = element node, 0 = indirection link.
    uint32_t link_count = 0;
  };
  struct Node : Link {
    Node(const Key& k, const Value& v) : key(k), value(v) { this->kind = 1; }
    Key key;
    Value value;
  };
  struct Indirection : Link {
    Node* target = nullptr;
  };
  struct Array {
    uint64_t count;
    uint64_t mask;
    std::atomic<Link*>* heads;
  };

 public:
  struct iterator {
    Array* array = nullptr;
    uint64_t bucket = 0;
    Link* link = nullptr;
    Node* node() const {
      return link->kind == 1 ? static_cast<Node*>(link) : static_cast<Indirection*>(link)->target;
    }
    Value& value() const { return node()->value; }
    const Key& key() const { return node()->key; }
    bool operator==(const iterator& o) const { return bucket == o.bucket && link == o.link; }
    bool operator!=(const iterator& o) const { return !(*this == o); }
  };

  LockFreeHashMap() { array_.store(NewArray(4), std::memory_order_release); }
  // Frees everything ever allocated; no reader may still use the map.
  ~LockFreeHashMap() {
    for (Array* a : superseded_) FreeArray(a);
    FreeArray(array_.load(std::memory_order_acquire));
    for (Link* l : allocated_) Free(l);
  }
  LockFreeHashMap(const LockFreeHashMap&) = delete;
  LockFreeHashMap& operator=(const LockFreeHashMap&) = delete;

  // Lock-free lookup; end() when absent.
  iterator Find(const Key& key) const {
    return FindIn(array_.load(std::memory_order_acquire), key);
  }

  iterator end() const {
    Array* a = array_.load(std::memory_order_acquire);
    iterator it;
    it.array = a;
    it.bucket = a->count;
    return it;
  }
  bool IsEnd(const iterator& it) const { return it.link == nullptr; }

  // Inserts key -> value unless present; an existing key is left unchanged.
  std::pair<iterator, bool> Insert(const Key& key, const Value& value) {
    iterator hit = Find(key);
    if (hit.link != nullptr) return {hit, false};
    std::lock_guard<std::mutex> lock(mu_);
    Array* a = array_.load(std::memory_order_acquire);
    hit = FindIn(a, key);
    if (hit.link != nullptr) return {hit, false};
    if (0.7f * static_cast<float>(a->count) <= static_cast<float>(size_)) a = Grow(a);
    Node* node = new Node(key, value);
    allocated_.push_back(node);
    uint64_t bucket = Hasher()(key) & a->mask;
    Link* published = LinkInto(a, bucket, node);
    ++size_;
    iterator it;
    it.array = a;
    it.bucket = bucket;
    it.link = published;
    return {it, true};
  }

  // Removes the element of `it`, which must come from the current array; `it`
  // is left at the end of the current array.
  void Erase(iterator* it) {
    std::lock_guard<std::mutex> lock(mu_);
    CHECK_AS(it->array == array_.load(std::memory_order_acquire),
             "iter->array == array_.load(std::memory_order_acquire)")
        << "Invalid iterator";
    Array* a = it->array;
    std::atomic<Link*>& head = a->heads[it->bucket];
    Link* first = head.load(std::memory_order_acquire);
    if (first == it->link) {
      head.store(it->link->next, std::memory_order_release);
    } else {
      Link* prev = first;
      while (prev != nullptr && prev->next != it->link) prev = prev->next;
      CHECK(prev != nullptr) << "Invalid iterator";
      prev->next = it->link->next;
    }
    unlinked_.push_back(it->link);
    --size_;
    it->bucket = a->count;
    it->link = nullptr;
  }

  // Calls fn(key, value) for every element (current array).
  template <typename Fn>
  void ForEach(Fn fn) const {
    Array* a = array_.load(std::memory_order_acquire);
    for (uint64_t b = 0; b < a->count; ++b) {
      for (Link* l = a->heads[b].load(std::memory_order_acquire); l != nullptr; l = l->next) {
        Node* n = NodeOf(l);
        fn(n->key, n->value);
      }
    }
  }

  uint64_t size() const { return size_; }
  uint64_t bucket_count() const { return array_.load(std::memory_order_acquire)->count; }

 private:
  static Node* NodeOf(Link* l) {
    return l->kind == 1 ? static_cast<Node*>(l) : static_cast<Indirection*>(l)->target;
  }
  static void Free(Link* l) {
    if (l->kind == 1)
      delete static_cast<Node*>(l);
    else
      delete static_cast<Indirection*>(l);
  }

  static Array* NewArray(uint64_t max_size) {
    CHECK_GE(max_size, 1u);
    CHECK_EQ((max_size - 1) & max_size, 0u);
    Array* a = new Array;
    a->count = max_size;
    a->mask = max_size - 1;
    a->heads = new std::atomic<Link*>[max_size];
    for (uint64_t i = 0; i < max_size; ++i) a->heads[i].store(nullptr, std::memory_order_relaxed);
    return a;
  }

  static void FreeArray(Array* a) {
    delete[] a->heads;
    delete a;
  }

  iterator FindIn(Array* a, const Key& key) const {
    uint64_t bucket = Hasher()(key) & a->mask;
    for (Link* l = a->heads[bucket].load(std::memory_order_acquire); l != nullptr; l = l->next) {
      if (NodeOf(l)->key == key) {
        iterator it;
        it.array = a;
        it.bucket = bucket;
        it.link = l;
        return it;
      }
    }
    iterator it;
    it.array = a;
    it.bucket = a->count;
    return it;
  }

  // Publishes `node` at the head of `bucket` of `a` (see the class comment).
  Link* LinkInto(Array* a, uint64_t bucket, Node* node) {
    std::atomic<Link*>& head = a->heads[bucket];
    Link* h = head.load(std::memory_order_acquire);
    Link* published;
    if (node->link_count == 0) {
      node->next = h;
      published = node;
    } else if (h != nullptr || node->next != nullptr) {
      Indirection* ind = new Indirection;
      allocated_.push_back(ind);
      ind->next = h;
      ind->target = node;
      ++node->link_count;
      published = ind;
    } else {
      published = node;
    }
    ++published->link_count;
    head.store(published, std::memory_order_release);
    return published;
  }

  Array* Grow(Array* old) {
    Array* a = NewArray(old->count * 2);
    for (uint64_t b = 0; b < old->count; ++b) {
      for (Link* l = old->heads[b].load(std::memory_order_acquire); l != nullptr; l = l->next) {
        Node* n = NodeOf(l);
        LinkInto(a, Hasher()(n->key) & a->mask, n);
      }
    }
    superseded_.push_back(old);
    array_.store(a, std::memory_order_release);
    return a;
  }

  mutable std::mutex mu_;
  uint64_t size_ = 0;
  std::atomic<Array*> array_{nullptr};
  std::vector<Array*> superseded_;
  std::vector<Link*> unlinked_;
  std::vector<Link*> allocated_;  // Every node and indirection link, for the destructor.
};

}  // namespace gtl

#endif  // UTIL_GTL_LOCKFREE_HASHMAP_H_
