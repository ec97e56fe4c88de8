// Reads typed properties of one XML element of an XMP document.
#ifndef FORMATS_XMP_DESERIALIZER_H_
#define FORMATS_XMP_DESERIALIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pixform {
namespace xml {

// Each Read* takes a namespace prefix (empty: any namespace) and a property
// name, and returns true when the property was found and converted. A
// property is an attribute of the element or, failing that, the text of the
// first element of that name in the element's subtree (the element itself
// included). Unless a method says otherwise, a failed read leaves the output
// unchanged. Used by one thread at a time.
class Deserializer {
 public:
  virtual ~Deserializer() = default;

  // A deserializer on the first element `prefix`:`name` in this element's
  // subtree (the element itself included), or null.
  virtual std::unique_ptr<Deserializer> CreateChildDeserializer(const std::string& prefix,
                                                                const std::string& name) const = 0;
  // A deserializer on the index-th rdf:li of the rdf:Seq inside the list
  // element `prefix`:`list_name`, or null. The list element found first is
  // kept and reused by later calls naming the same local name.
  virtual std::unique_ptr<Deserializer> CreateListElementDeserializer(const std::string& prefix,
                                                                      const std::string& list_name,
                                                                      int index) const = 0;

  // Base64, standard alphabet first, then web-safe.
  virtual bool ReadBase64String(const std::string& prefix, const std::string& name,
                                std::string* value) const = 0;
  // Base64 of native-order values; false also when no whole value decodes.
  virtual bool ReadBase64IntArray(const std::string& prefix, const std::string& name,
                                  std::vector<int32_t>* values) const = 0;
  virtual bool ReadBase64FloatArray(const std::string& prefix, const std::string& name,
                                    std::vector<float>* values) const = 0;
  virtual bool ReadBase64DoubleArray(const std::string& prefix, const std::string& name,
                                     std::vector<double>* values) const = 0;
  // "true" or "false" in any letter case.
  virtual bool ReadBool(const std::string& prefix, const std::string& name, bool* value) const = 0;
  // The whole text (blanks around allowed) as a 32-bit decimal. *value is
  // written also on failure: the digits read before the first bad character
  // (0 when none), or the clamped limit on overflow.
  virtual bool ReadInt(const std::string& prefix, const std::string& name,
                       int32_t* value) const = 0;
  // The longest numeric prefix of the text (C library conversion); no
  // prefix or a value out of range fails.
  virtual bool ReadFloat(const std::string& prefix, const std::string& name,
                         float* value) const = 0;
  virtual bool ReadDouble(const std::string& prefix, const std::string& name,
                          double* value) const = 0;
  virtual bool ReadInt64(const std::string& prefix, const std::string& name,
                         int64_t* value) const = 0;
  virtual bool ReadString(const std::string& prefix, const std::string& name,
                          std::string* value) const = 0;
  // One value per rdf:li of the rdf:Seq inside the element `prefix`:`name`.
  // The list is cleared first; on a bad item it keeps the values before it
  // and the read fails. An empty Seq succeeds with an empty list.
  virtual bool ReadIntSequence(const std::string& prefix, const std::string& name,
                               std::vector<int32_t>* values) const = 0;
  virtual bool ReadDoubleSequence(const std::string& prefix, const std::string& name,
                                  std::vector<double>* values) const = 0;
};

}  // namespace xml
}  // namespace pixform

#endif  // FORMATS_XMP_DESERIALIZER_H_
