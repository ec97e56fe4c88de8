// The Deserializer over a libxml2 element.
#ifndef FORMATS_XMP_DESERIALIZER_IMPL_H_
#define FORMATS_XMP_DESERIALIZER_IMPL_H_

#include <libxml/tree.h>

#include <mutex>

#include "formats/xmp/deserializer.h"

namespace pixform {
namespace xml {

// Reads the properties of one borrowed libxml2 node and makes further readers on nodes in its
// subtree. CreateListElementDeserializer fills and replaces the list members together under
// list_mutex_; the other methods do not touch them.
class DeserializerImpl : public Deserializer {
 public:
  // Reads `node` (not owned, may be null: every read then fails). The
  // node's document must outlive this object and every one made from it.
  explicit DeserializerImpl(xmlNodePtr node) : node_(node) {}
  DeserializerImpl(const DeserializerImpl&) = delete;
  DeserializerImpl& operator=(const DeserializerImpl&) = delete;

  std::unique_ptr<Deserializer> CreateChildDeserializer(const std::string& prefix,
                                                        const std::string& name) const override;
  std::unique_ptr<Deserializer> CreateListElementDeserializer(const std::string& prefix,
                                                              const std::string& list_name,
                                                              int index) const override;
  bool ReadBase64String(const std::string& prefix, const std::string& name,
                        std::string* value) const override;
  bool ReadBase64IntArray(const std::string& prefix, const std::string& name,
                          std::vector<int32_t>* values) const override;
  bool ReadBase64FloatArray(const std::string& prefix, const std::string& name,
                            std::vector<float>* values) const override;
  bool ReadBase64DoubleArray(const std::string& prefix, const std::string& name,
                             std::vector<double>* values) const override;
  bool ReadBool(const std::string& prefix, const std::string& name, bool* value) const override;
  bool ReadInt(const std::string& prefix, const std::string& name, int32_t* value) const override;
  bool ReadFloat(const std::string& prefix, const std::string& name, float* value) const override;
  bool ReadDouble(const std::string& prefix, const std::string& name, double* value) const override;
  bool ReadInt64(const std::string& prefix, const std::string& name, int64_t* value) const override;
  bool ReadString(const std::string& prefix, const std::string& name,
                  std::string* value) const override;
  bool ReadIntSequence(const std::string& prefix, const std::string& name,
                       std::vector<int32_t>* values) const override;
  bool ReadDoubleSequence(const std::string& prefix, const std::string& name,
                          std::vector<double>* values) const override;

 private:
  // Source of the text for the scalar and Base64 reads. True means the property was found, even if
  // its text is empty.
  bool ReadText(const std::string& prefix, const std::string& name, std::string* text) const;
  // Defined in the .cc file, so only code there can instantiate it. Convert is called with the
  // text and an end pointer, as strtod is.
  template <typename T, typename Convert>
  bool ReadNumber(const std::string& prefix, const std::string& name, T* value,
                  Convert convert) const;
  xmlNodePtr FindSequenceOf(const std::string& prefix, const std::string& name) const;

  // Not changed after construction, so the cached list below is always a search result from this
  // node.
  xmlNodePtr node_;
  // Mutable, like the three members it guards, because a const method fills the cache.
  mutable std::mutex list_mutex_;
  // Null until a list is found. Its local name is the cache key; the prefix takes no part in the
  // match.
  mutable xmlNodePtr list_node_ = nullptr;
  // Also null when list_node_ is set but holds no rdf:Seq, a result that is cached too.
  mutable xmlNodePtr list_seq_ = nullptr;
  // The items of list_seq_, indexed by the caller's index; empty when there is no sequence.
  mutable std::vector<xmlNodePtr> list_items_;
};

// Whole-text conversions shared by the property and the list readers.
// ParseInt32 writes *value as ReadInt describes.
bool ParseInt32(const std::string& text, int32_t* value);
// *value is meaningful only when this returns true.
bool ParseWholeDouble(const std::string& text, double* value);

}  // namespace xml
}  // namespace pixform

#endif  // FORMATS_XMP_DESERIALIZER_IMPL_H_
