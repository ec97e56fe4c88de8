// Adds child elements and properties under one XML element of an XMP
// document.
#ifndef FORMATS_XMP_SERIALIZER_H_
#define FORMATS_XMP_SERIALIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pixform {
namespace xml {

// Every operation changes the document at once; a failed one returns null or
// false (with a log line) and leaves what earlier ones added. A non-empty
// prefix must have been declared in the namespace map the root serializer
// was made with. Used by one thread at a time.
class Serializer {
 public:
  virtual ~Serializer() = default;

  // On an rdf:Seq serializer: appends rdf:li holding a new `prefix`:`item_name`
  // element and returns a serializer on that inner element.
  virtual std::unique_ptr<Serializer> CreateListItemSerializer(const std::string& prefix,
                                                               const std::string& item_name) = 0;
  // Appends `prefix`:`list_name` holding a new rdf:Seq and returns a
  // serializer on the rdf:Seq.
  virtual std::unique_ptr<Serializer> CreateSequenceSerializer(const std::string& prefix,
                                                               const std::string& list_name) = 0;
  // Appends `prefix`:`name` and returns a serializer on it.
  virtual std::unique_ptr<Serializer> CreateChildSerializer(const std::string& prefix,
                                                            const std::string& name) = 0;
  // Sets (or replaces) the attribute `prefix`:`name`; refused on an rdf:Seq.
  virtual bool WriteBool(const std::string& prefix, const std::string& name, bool value) = 0;
  virtual bool WriteString(const std::string& prefix, const std::string& name,
                           const std::string& value) = 0;
  // Appends `prefix`:`name` holding an rdf:Seq with one rdf:li per value.
  // Integers as "%d"; doubles narrowed to float and written as the shortest
  // text that reads back as the same float. An empty list writes nothing.
  virtual bool WriteIntSequence(const std::string& prefix, const std::string& name,
                                const std::vector<int32_t>& values) = 0;
  virtual bool WriteDoubleSequence(const std::string& prefix, const std::string& name,
                                   const std::vector<double>& values) = 0;
};

}  // namespace xml
}  // namespace pixform

#endif  // FORMATS_XMP_SERIALIZER_H_
