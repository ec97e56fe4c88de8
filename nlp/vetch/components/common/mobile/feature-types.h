// Feature types, feature values and feature vectors: what feature functions
// produce and the embedding network consumes.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_FEATURE_TYPES_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_FEATURE_TYPES_H_

#include <stdint.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace nlp_vetch {
namespace mobile {

// The type of the values one feature function yields. A type whose name
// contains "continuous" carries a weight in each value (see FloatFeatureValue).
class FeatureType {
 public:
  explicit FeatureType(const std::string& name)
      : name_(name), is_continuous_(name.find("continuous") != std::string::npos) {}
  FeatureType(const FeatureType&) = delete;
  FeatureType& operator=(const FeatureType&) = delete;
  virtual ~FeatureType() = default;

  virtual std::string GetFeatureValueName(int64_t value) const = 0;
  virtual int64_t GetDomainSize() const = 0;

  const std::string& name() const { return name_; }
  // Position among the feature types of its extractor.
  int index() const { return index_; }
  void set_index(int index) { index_ = index; }
  bool is_continuous() const { return is_continuous_; }

 private:
  const std::string name_;
  int index_ = 0;
  const bool is_continuous_;
};

// Values 0 .. domain size - 1, named by their decimal text.
class NumericFeatureType : public FeatureType {
 public:
  NumericFeatureType(const std::string& name, int64_t size) : FeatureType(name), size_(size) {}
  std::string GetFeatureValueName(int64_t value) const override {
    return value < 0 ? std::string() : std::to_string(value);
  }
  int64_t GetDomainSize() const override { return size_; }

 private:
  const int64_t size_;
};

// A 64-bit feature value: the id in the low 32 bits, the weight (a float) in
// the high 32 bits.
class FloatFeatureValue {
 public:
  FloatFeatureValue(uint32_t id, float weight) : id_(id), weight_(weight) {}
  explicit FloatFeatureValue(int64_t discrete_value) {
    const uint64_t v = static_cast<uint64_t>(discrete_value);
    id_ = static_cast<uint32_t>(v);
    const uint32_t bits = static_cast<uint32_t>(v >> 32);
    std::memcpy(&weight_, &bits, sizeof(bits));
  }
  uint32_t id() const { return id_; }
  float weight() const { return weight_; }
  int64_t discrete_value() const {
    uint32_t bits;
    std::memcpy(&bits, &weight_, sizeof(bits));
    return static_cast<int64_t>(static_cast<uint64_t>(bits) << 32 | id_);
  }

 private:
  uint32_t id_;
  float weight_;
};

// (feature type, value) pairs; the types belong to their feature functions.
class FeatureVector {
 public:
  void add(const FeatureType* type, int64_t value) { features_.emplace_back(type, value); }
  int size() const { return static_cast<int>(features_.size()); }
  const FeatureType* type(int i) const { return features_[i].first; }
  int64_t value(int i) const { return features_[i].second; }
  void reserve(int n) { features_.reserve(n); }
  void clear() { features_.clear(); }

 private:
  std::vector<std::pair<const FeatureType*, int64_t>> features_;
};

// Per-call workspaces requested by feature functions. No function of this
// library requests one, so sets stay empty.
class WorkspaceRegistry {};
class WorkspaceSet {
 public:
  void Reset(const WorkspaceRegistry& /*registry*/) {}
};

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_FEATURE_TYPES_H_
