// Writes XMP (with an extended part) into a JPEG and reads it back.
//
//   xmp_jpeg_tool write IN.jpg OUT.jpg [EXTENDED_BYTES]
//     Puts a standard XMP with one property and an extended XMP holding a
//     value of EXTENDED_BYTES Base64 characters (default 200000, several
//     chunks) into the JPEG.
//   xmp_jpeg_tool read IN.jpg
//     Prints the GUID, the sizes of both documents and their properties.
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "formats/namespace_uris.h"
#include "formats/xmp/deserializer_impl.h"
#include "formats/xmp/serializer_impl.h"
#include "formats/xmp/xml_utils.h"
#include "formats/xmp/xmp_io.h"

namespace {

using namespace pixform;

// Joined from adjacent literals at compile time, so the authority macro has to expand to a string
// literal.
constexpr char kToolNamespace[] = PIXFORM_NAMESPACE_AUTHORITY "/photos/1.0/tool/";

// Fills the XMP documents in memory first, then has the JPEG copied with them inserted. The result
// is the exit status of the process: 0 on success, 1 when a file cannot be opened or written.
int Write(const std::string& in_path, const std::string& out_path, size_t extended_bytes) {
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << in_path << "\n";
    return 1;
  }
  std::stringstream input;
  input << in.rdbuf();
  // A size of 0 asks for no extended document; the loop below skips a null one.
  auto data = xmp::NewXmpData(extended_bytes > 0);
  for (xmlDocPtr doc : {data->standard(), data->extended()}) {
    if (doc == nullptr) continue;
    xmlNodePtr description = xml::FindDescription(doc);
    xml::NamespaceMap map;
    // Declares the prefix on the description node itself, whereas rdf is looked up from the parent
    // because an enclosing element already declares it. The nodes own both namespaces, and the map
    // only borrows them.
    map["Tool"] = xmlNewNs(description, BAD_CAST kToolNamespace, BAD_CAST "Tool");
    map["rdf"] = xmlSearchNs(doc, description->parent, BAD_CAST "rdf");
    xml::SerializerImpl serializer(map, description);
    if (doc == data->standard()) {
      serializer.WriteString("Tool", "Name", "xmp_jpeg_tool");
    } else {
      std::string value(extended_bytes, 'A');
      // Cycles through 28 characters of the Base64 alphabet, so index 30 holds 'C'.
      for (size_t i = 0; i < value.size(); ++i) value[i] = "ABCDEFGHabcdefgh0123456789+/"[i % 28];
      serializer.WriteString("Tool", "Data", value);
      // Stores the length beside the value, so that reading back prints the same number for Data
      // and Sizes.
      serializer.WriteIntSequence("Tool", "Sizes", {static_cast<int32_t>(extended_bytes)});
    }
  }
  // Opening truncates the output, so it comes after the input has been read into memory; this
  // order matters when both paths name one file.
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  if (!xmp::WriteJpegWithXmp(out_path, data.get(), &input, &out)) return 1;
  // Closing flushes the buffer, so a write error that shows up only then still reaches the check
  // of fail().
  out.close();
  return out.fail() ? 1 : 0;
}

int Read(const std::string& in_path) {
  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << in_path << "\n";
    return 1;
  }
  xmp::XmpData data;
  // The result is kept for the exit status instead of ending the run, so a standard part that was
  // found is printed even when the read as a whole failed.
  bool ok = xmp::ReadXmpFromJpeg(false, &in, &data);
  if (data.standard() == nullptr) return 1;
  xml::DeserializerImpl standard(xml::FindDescription(data.standard()));
  std::string value;
  if (standard.ReadString("Tool", "Name", &value)) std::cout << "Name " << value << "\n";
  // In the XMP format this property of the standard part names the GUID of the extended part that
  // belongs to it.
  if (standard.ReadString("xmpNote", "HasExtendedXMP", &value))
    std::cout << "GUID " << value << "\n";
  if (data.extended() != nullptr) {
    xml::DeserializerImpl extended(xml::FindDescription(data.extended()));
    if (extended.ReadString("Tool", "Data", &value)) std::cout << "Data " << value.size() << "\n";
    std::vector<int32_t> sizes;
    if (extended.ReadIntSequence("Tool", "Sizes", &sizes) && !sizes.empty()) {
      std::cout << "Sizes " << sizes[0] << "\n";
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "write" && (argc == 4 || argc == 5)) {
    return Write(argv[2], argv[3], argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 200000);
  }
  if (command == "read" && argc == 3) return Read(argv[2]);
  std::cerr << "usage: xmp_jpeg_tool write IN.jpg OUT.jpg [EXTENDED_BYTES]\n"
               "       xmp_jpeg_tool read IN.jpg\n";
  return 2;
}
