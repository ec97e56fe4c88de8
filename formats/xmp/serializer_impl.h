// The Serializer over a libxml2 element.
#ifndef FORMATS_XMP_SERIALIZER_IMPL_H_
#define FORMATS_XMP_SERIALIZER_IMPL_H_

#include <libxml/tree.h>

#include <string>
#include <unordered_map>

#include "formats/xmp/serializer.h"

namespace pixform {
namespace xml {

// Namespace prefix -> the declaration made for it on the document element
// that declares the namespaces. The declarations belong to the document.
using NamespaceMap = std::unordered_map<std::string, xmlNsPtr>;

class SerializerImpl : public Serializer {
 public:
  // Writes under `node` (not owned), which must not be null and must have a
  // name (fatal checks). The document must outlive this serializer and
  // every serializer made from it; each gets a copy of `namespaces`.
  SerializerImpl(const NamespaceMap& namespaces, xmlNodePtr node);
  SerializerImpl(const SerializerImpl&) = delete;
  SerializerImpl& operator=(const SerializerImpl&) = delete;

  std::unique_ptr<Serializer> CreateListItemSerializer(const std::string& prefix,
                                                       const std::string& item_name) override;
  std::unique_ptr<Serializer> CreateSequenceSerializer(const std::string& prefix,
                                                       const std::string& list_name) override;
  std::unique_ptr<Serializer> CreateChildSerializer(const std::string& prefix,
                                                    const std::string& name) override;
  bool WriteBool(const std::string& prefix, const std::string& name, bool value) override;
  bool WriteString(const std::string& prefix, const std::string& name,
                   const std::string& value) override;
  bool WriteIntSequence(const std::string& prefix, const std::string& name,
                        const std::vector<int32_t>& values) override;
  bool WriteDoubleSequence(const std::string& prefix, const std::string& name,
                           const std::vector<double>& values) override;

 private:
  bool IsSequence() const;
  // The declaration of a non-empty prefix, or null when the map lacks it.
  xmlNsPtr NamespaceOf(const std::string& prefix) const;
  // The rdf declaration and that of `prefix` (null for an empty prefix) for
  // a new list or list item; false, with an error, when either is missing.
  bool ListNamespaces(const std::string& prefix, xmlNsPtr* rdf, xmlNsPtr* ns) const;
  bool WriteSequence(const std::string& prefix, const std::string& name,
                     const std::vector<std::string>& texts);

  NamespaceMap namespaces_;
  xmlNodePtr node_;
};

// The shortest text that reads back as the same single-precision value:
// plain for magnitudes in [0.0001, 1e8), else with a two-digit exponent
// ("1.5e+09"); "nan", "inf" and "-inf" for the special values.
std::string FloatText(float value);

}  // namespace xml
}  // namespace pixform

#endif  // FORMATS_XMP_SERIALIZER_IMPL_H_
