// A list that keeps its elements in insertion order and still finds one in
// logarithmic time. Positions stay valid while elements are added; nothing is
// ever removed. Duplicates are kept, each with its own index entry.
#ifndef BASE_INDEXED_LIST_H_
#define BASE_INDEXED_LIST_H_

#include <cstddef>
#include <list>
#include <map>

namespace base {

// T must be copyable and ordered by operator<.
template <typename T>
class IndexedList {
 public:
  using const_iterator = typename std::list<T>::const_iterator;

  IndexedList() = default;
  // A copy holds the same elements in the same order, indexed at its own positions.
  IndexedList(const IndexedList& other) {
    for (const T& element : other.list_) PushBack(element);
  }
  IndexedList& operator=(const IndexedList& other) {
    if (this != &other) {
      list_.clear();
      index_.clear();
      for (const T& element : other.list_) PushBack(element);
    }
    return *this;
  }
  virtual ~IndexedList() = default;

  // Appends `element`; no duplicate test.
  void PushBack(const T& element) {
    list_.push_back(element);
    index_.emplace(element, std::prev(list_.end()));
  }

  // The position of the earliest copy of `element`, or end() when absent.
  const_iterator Find(const T& element) const {
    const auto it = index_.lower_bound(element);
    if (it != index_.end() && !(element < it->first) && !(it->first < element)) {
      return it->second;
    }
    return list_.end();
  }
  bool Contains(const T& element) const { return Find(element) != list_.end(); }

  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }

 private:
  std::list<T> list_;
  // Equal keys keep insertion order, so the first entry of a key is the earliest copy.
  std::multimap<T, const_iterator> index_;
};

}  // namespace base

#endif  // BASE_INDEXED_LIST_H_
